#pragma once
// The TikTok relay, a child of the engine for the length of a live: it joins
// the streamer's live and serves it on `ws_url` in the rehearsal feed's
// frames. It runs in a process group of its own and is killed by the kernel
// if the engine dies (the shared child-process helper), so it is never left
// behind.
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/process.h"

namespace vey {

// Exit statuses of the relay that mean something to the streamer.
inline constexpr int kRelayExitBadArguments = 2;
inline constexpr int kRelayExitPortTaken = 3;

// How to start the relay: the packed executable "<server_dir>/relay" when it
// is there; otherwise `node_bin` (a path, or a name looked up in PATH)
// running the bundled script "<server_dir>/relay.cjs". nullopt when neither
// can run.
std::optional<std::vector<std::string>> relay_command(const std::filesystem::path& server_dir, const std::string& node_bin,
                                                      const std::string& username, const std::string& listen_url);

// A program name as the shell would find it: a name with a "/" is taken as
// it is, any other is looked up in the folders of `path_variable`.
std::optional<std::filesystem::path> find_program(const std::string& name, const char* path_variable);

class RelayProcess {
 public:
  // Called once, on the relay's own watcher thread, when it has ended by
  // itself (not after stop()): its exit status, or 128 + the signal.
  using Exited = std::function<void(int status)>;
  // Called on the relay's own reader thread with each line of its standard
  // error (its short diagnostics), cleaned of control characters and cut to
  // a few hundred bytes; a relay that says too much in a second is cut short.
  using Said = std::function<void(std::string line)>;

  static std::expected<std::unique_ptr<RelayProcess>, std::error_code> start(const std::vector<std::string>& argv,
                                                                             Exited exited, Said said = {});
  // Stops the relay (if it still runs) and waits for it to be gone, so its
  // port is free when this returns.
  ~RelayProcess();
  RelayProcess(const RelayProcess&) = delete;
  RelayProcess& operator=(const RelayProcess&) = delete;

 private:
  RelayProcess(brindle::platform::ChildProcess child, Exited exited);
  void watch(brindle::platform::UniqueFd output);
  static void listen(brindle::platform::UniqueFd errors, const Said& said);

  std::mutex mutex_;  // every call on child_ is made under it
  brindle::platform::ChildProcess child_;
  Exited exited_;
  bool stopping_ = false;
  std::thread watcher_;
  std::thread listener_;  // reads its standard error
};

}  // namespace vey
