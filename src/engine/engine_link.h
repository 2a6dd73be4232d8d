#pragma once
// The link to the engine process: started on the first request that needs
// it, spoken to in JSON lines over its standard streams, never restarted once
// it has stopped. One link per shell, created at start-up.
#include <chrono>
#include <condition_variable>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "ipc/reply.h"
#include "main/host.h"
#include "main/services.h"
#include "main/state.h"

namespace brindle::engine {

// How long a request waits for its reply, counted from the moment its line
// is queued. Tests shorten them.
struct EngineTimeouts {
  std::chrono::milliseconds standard = std::chrono::seconds(45);
  std::chrono::milliseconds viewer_admin = std::chrono::seconds(420);
  std::chrono::milliseconds tts_voices = std::chrono::seconds(600);

  std::chrono::milliseconds for_operation(std::string_view operation) const;
};

// The engine's argument vector (program first) or a plain start refusal.
using EngineCommandLine = std::function<std::expected<std::vector<std::string>, std::string>(const Engine&)>;

struct EngineLinkOptions {
  EngineTimeouts timeouts;
  // Empty: the real engine beside the shell (see engine_program.h).
  EngineCommandLine command_line;
};

// What the link's request calls and its three pipe threads share. The threads
// hold it by shared ownership; `threads` counts them so the link can wait for
// their end.
struct LinkCore {
  std::shared_ptr<Engine> engine;
  Host* host = nullptr;
  EngineLinkOptions options;

  std::mutex threads_mutex;
  std::condition_variable threads_done;
  int threads = 0;
};

// Why a start did not give a running engine. `abnormal`: the routine could not
// finish its own work (a thread could not be created); the request reports it
// as "[IPC_START] …" rather than as the text.
struct StartFailure {
  std::string text;
  bool abnormal = false;
};

std::expected<void, StartFailure> start_engine_process(const std::shared_ptr<LinkCore>& core);
// Orderly stop: waiting requests end with "[IPC_STOPPED] Le moteur est arrêté.
// Vérifie…", then the process is terminated and waited for. No event.
void stop_engine(LinkCore& core);
// The engine broke the link (its output ended or was unreadable, a write
// failed): every waiting request ends with `code`, and the pages hear of it
// once unless the studio is closing.
void engine_failed(LinkCore& core, std::string_view code);

// The one road to the engine: the reply's data, an "[CODE] …" text, or a
// start refusal's plain sentence.
ipc::ReplyResult engine_request_call(const std::shared_ptr<LinkCore>& core, std::string_view operation,
                                     const nlohmann::json& data);

class EngineLink {
 public:
  EngineLink(std::shared_ptr<Engine> engine, Host& host, EngineLinkOptions options = {});
  // Stops the engine and waits for its pipe threads. Must not run on a thread
  // the host needs to deliver events (the UI thread of a real host).
  ~EngineLink();
  EngineLink(const EngineLink&) = delete;
  EngineLink& operator=(const EngineLink&) = delete;

  ipc::ReplyResult request(std::string_view operation, const nlohmann::json& data);
  void stop();
  // The orderly exit's part: "shutdown" when an engine process is recorded
  // (its answer, whatever it is), then the stop.
  std::optional<ipc::ReplyResult> shutdown();
  // Makes this link the services' road to the engine and its shutdown hook.
  void install(Services& services);

 private:
  std::shared_ptr<LinkCore> core_;
};

}  // namespace brindle::engine
