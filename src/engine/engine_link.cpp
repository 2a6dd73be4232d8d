/*
 * Wraps one shared core in an object whose lifetime bounds the engine's. Requests and stops go
 * straight to the shared routines; destruction stops the engine, then outlasts the pipe threads.
 */
#include "engine/engine_link.h"

namespace brindle::engine {

EngineLink::EngineLink(std::shared_ptr<Engine> engine, Host& host, EngineLinkOptions options)
    : core_(std::make_shared<LinkCore>()) {
  core_->engine = std::move(engine);
  core_->host = &host;
  core_->options = std::move(options);
}

EngineLink::~EngineLink() {
  stop_engine(*core_);
  // Once the process group is gone every pipe reaches its end, so the
  // threads finish on their own.
  std::unique_lock lock(core_->threads_mutex);
  // The threads reach the host through a plain pointer, so they must end before the host may go.
  core_->threads_done.wait(lock, [this] { return core_->threads == 0; });
}

ipc::ReplyResult EngineLink::request(std::string_view operation, const nlohmann::json& data) {
  return engine_request_call(core_, operation, data);
}

void EngineLink::stop() { stop_engine(*core_); }

std::optional<ipc::ReplyResult> EngineLink::shutdown() {
  Engine& engine = *core_->engine;
  // Checked first because a "shutdown" request would otherwise start an engine just to end it. The
  // inner scope frees the slot, which the request locks again.
  bool recorded;
  {
    auto slot = engine.process_mutex.lock();
    recorded = !slot.broken() && engine.process.has_value();
  }
  std::optional<ipc::ReplyResult> answer;
  if (recorded) answer = engine_request_call(core_, "shutdown", nlohmann::json::object());
  stop_engine(*core_);
  return answer;
}

void EngineLink::install(Services& services) {
  // The hooks capture this link by pointer, so they must not be called after its destruction.
  services.engine_call = [this](const std::string& operation, const nlohmann::json& data) {
    return request(operation, data);
  };
  services.shutdown_hooks.shutdown_engine = [this] { (void)shutdown(); };
  services.shutdown_hooks.stop_engine = [this] { stop(); };
}

}  // namespace brindle::engine
