// The request call: the one road by which the shell asks the engine for
// something.
#include "engine/engine_link.h"
#include "ipc/errors.h"
#include "ipc/request_line.h"

namespace brindle::engine {

namespace {

std::unexpected<std::string> ipc_error(std::string_view code, std::string_view text) {
  return std::unexpected(ipc::format_ipc_error(code, text));
}

// Starts the engine on first need; later requests, and requests after a stop,
// never start it again.
std::expected<void, std::string> ensure_started(const std::shared_ptr<LinkCore>& core) {
  Engine& engine = *core->engine;
  if (engine.was_started.load()) return {};
  std::unique_lock start(engine.start_lock);
  if (engine.was_started.load()) return {};  // another request started it meanwhile
  std::expected<void, StartFailure> started;
  try {
    started = start_engine_process(core);
  } catch (...) {
    started = std::unexpected(StartFailure{{}, true});
  }
  start.unlock();
  if (started) return {};
  if (started.error().abnormal) return ipc_error(ipc::code::start, ipc::text::start_failed);
  return std::unexpected(std::move(started.error().text));
}

// Lock-free: the counter only moves forward and stops past the last id.
std::expected<std::uint64_t, std::string> take_id(Engine& engine) {
  std::uint64_t id = engine.next_id.load();
  do {
    if (id > ipc::MAX_REQUEST_ID) return ipc_error(ipc::code::id, ipc::text::id_exhausted);
  } while (!engine.next_id.compare_exchange_weak(id, id + 1));
  return id;
}

}  // namespace

std::chrono::milliseconds EngineTimeouts::for_operation(std::string_view operation) const {
  if (operation == "tts_voices") return tts_voices;
  if (operation == "viewer_admin") return viewer_admin;
  return standard;
}

ipc::ReplyResult engine_request_call(const std::shared_ptr<LinkCore>& core, std::string_view operation,
                                     const nlohmann::json& data) {
  Engine& engine = *core->engine;
  if (auto checked = ipc::check_request_payload(data); !checked) return std::unexpected(checked.error());
  if (engine.is_closing.load() && operation != "shutdown") return ipc_error(ipc::code::closing, ipc::text::closing);
  if (auto started = ensure_started(core); !started) return std::unexpected(started.error());

  const auto timeout = core->options.timeouts.for_operation(operation);
  auto id = take_id(engine);
  if (!id) return std::unexpected(id.error());
  // From here the ticket removes the entry on every road out.
  auto ticket = engine.pending.register_pending(*id, std::string(operation), engine.is_running);
  if (!ticket) return std::unexpected(ticket.error());
  auto line = ipc::request_line(*id, operation, data);
  if (!line) return std::unexpected(line.error());
  {
    // The engine may have ended between the registration and here: its end
    // then already answered this request, and that answer (why the engine
    // ended) is the one to give, not the empty slot it left behind.
    const auto refuse = [&](std::string_view code, std::string_view text) -> ipc::ReplyResult {
      auto [outcome, answered] = ticket->receiver().wait_until(std::chrono::steady_clock::now());
      if (outcome == ipc::ReplyChannel::Outcome::Value) return std::move(*answered);
      return ipc_error(code, text);
    };
    auto slot = engine.process_mutex.lock();
    if (slot.broken()) return refuse(ipc::code::unavailable, ipc::text::engine_unavailable);
    if (!engine.process) return refuse(ipc::code::stopped, ipc::text::engine_stopped);
    if (!engine.process->writer->try_push({*id, std::move(*line)}))
      return refuse(ipc::code::busy, ipc::text::queue_busy);
  }

  auto [outcome, result] = ticket->receiver().wait_until(std::chrono::steady_clock::now() + timeout);
  switch (outcome) {
    case ipc::ReplyChannel::Outcome::Value: return std::move(*result);
    case ipc::ReplyChannel::Outcome::Closed: return ipc_error(ipc::code::stopped, ipc::text::channel_closed);
    case ipc::ReplyChannel::Outcome::TimedOut: break;
  }
  return ipc_error(ipc::code::timeout, ipc::text::timeout);
}

}  // namespace brindle::engine
