#pragma once
// Runs the real vey-engine as a child process through pipes, the way the
// shell does. Every line it writes is checked against the shell's message
// rules as it arrives; the destructor reports any rule failure and anything
// written on the error output as a test failure.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace vey::test {

using json = nlohmann::json;
using namespace std::chrono_literals;

inline constexpr auto kDeadline = 15s;

// The address of a feed served on loopback.
inline std::string local_url(std::uint16_t port) { return "ws://127.0.0.1:" + std::to_string(port); }

// A fresh folder under /tmp, removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

class EngineProcess {
 public:
  explicit EngineProcess(const std::filesystem::path& config_dir, std::vector<std::string> extra_args = {});
  ~EngineProcess();
  EngineProcess(const EngineProcess&) = delete;

  // Sends a request and waits for its reply message (the whole message).
  json request(const std::string& operation, json data = json::object());
  // Sends a request without waiting; returns its id.
  std::uint64_t send_request(const std::string& operation, json data = json::object());
  void send_line(const std::string& line);  // a line feed is added
  json wait_reply(std::uint64_t id);

  // Waits for a message at index >= from that matches; the message or nullopt.
  std::optional<json> wait_for(const std::function<bool(const json&)>& match, std::size_t from = 0,
                               std::chrono::milliseconds timeout = kDeadline);
  // Waits until a "snapshot" reply or event satisfies the predicate on its data.
  std::optional<json> wait_for_snapshot(const std::function<bool(const json&)>& match, std::size_t from = 0,
                                        std::chrono::milliseconds timeout = kDeadline);

  std::size_t message_count() const;
  std::vector<json> messages() const;

  void close_input();
  // Ends the process at once, as the shell does after "shutdown", and reaps it.
  void kill();
  // Waits for the process to end: its exit status (-1 when killed by a signal), or nullopt on time-out.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout = kDeadline);
  bool running();

  std::vector<std::string> violations() const;
  std::string error_output() const;

 private:
  void read_output();
  void read_errors();

  int pid_ = -1;
  int in_fd_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::optional<int> exit_status_;
  std::uint64_t next_id_ = 1;

  mutable std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<json> messages_;
  std::map<std::uint64_t, std::string> operations_;  // id -> operation, for the reply checks
  std::vector<std::string> violations_;
  std::string errors_;
  bool output_closed_ = false;
  std::thread out_thread_;
  std::thread err_thread_;
};

// Finds the snapshot data inside a reply or a snapshot event.
const json* snapshot_of(const json& message);

// Waits until a journal line equal to `text` arrives (in a "logs" event or a
// snapshot) at a message index >= from.
bool logged(EngineProcess& engine, const std::string& text, std::size_t from = 0);

}  // namespace vey::test
