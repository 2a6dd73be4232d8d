// The request call: the one road by which the shell asks the rehearsal
// server for something.
#include "ipc/errors.h"
#include "ipc/json_limits.h"
#include "ipc/request_line.h"
#include "simulation/runtime/simulation_link.h"
#include "simulation/simulation_texts.h"

namespace brindle::simulation {

namespace {

std::unexpected<std::string> ipc_error(std::string_view code, std::string_view message) {
  return std::unexpected(ipc::format_ipc_error(code, message));
}

std::unexpected<std::string> plain(std::string_view message) { return std::unexpected(std::string(message)); }

// Lock-free: the counter only moves forward and stops past the last id.
std::expected<std::uint64_t, std::string> take_id(Simulation& simulation) {
  std::uint64_t id = simulation.next_id.load();
  do {
    if (id > ipc::MAX_REQUEST_ID) return ipc_error(ipc::code::id, text::id_exhausted);
  } while (!simulation.next_id.compare_exchange_weak(id, id + 1));
  return id;
}

}  // namespace

std::optional<std::string> simulation_request_line(std::uint64_t id, const nlohmann::json& data) {
  // nlohmann's objects keep their members in ascending order at every level,
  // so the line begins with "data" and ends with "id".
  nlohmann::json line = nlohmann::json::object();
  line["data"] = data;
  line["id"] = id;
  auto text = ipc::dump_compact(line);
  if (!text) return std::nullopt;
  text->push_back('\n');
  return text;
}

ipc::ReplyResult simulation_request_call(const std::shared_ptr<LinkCore>& core, nlohmann::json data) {
  Simulation& simulation = *core->simulation;
  if (auto checked = ipc::check_request_payload(data); !checked) return std::unexpected(checked.error());

  if (!simulation.is_running.load()) {
    // Two requests may both get here: the start serialises itself on the
    // process slot and leaves a running server alone.
    std::expected<void, std::string> started;
    try {
      started = start_simulation_process(core);
    } catch (...) {
      return plain(text::unavailable);
    }
    if (!started) return std::unexpected(std::move(started.error()));
  }

  auto id = take_id(simulation);
  if (!id) return std::unexpected(id.error());
  // From here the ticket removes the entry on every road out.
  auto ticket = core->pending.register_pending(*id, "simulation", simulation.is_running);
  if (!ticket) return std::unexpected(ticket.error());
  auto line = simulation_request_line(*id, data);
  if (!line) return plain(text::line_invalid);
  {
    auto slot = core->process_mutex.lock();
    if (slot.broken() || !core->process) return plain(text::unavailable);
    // Never waits: a full queue, or one whose writer has gone, is refused.
    if (!core->process->writer->try_push({*id, std::move(*line)})) return ipc_error(ipc::code::busy, text::busy);
  }

  auto [outcome, result] =
      ticket->receiver().wait_until(std::chrono::steady_clock::now() + core->options.request_timeout);
  if (outcome == ipc::ReplyChannel::Outcome::Value) return std::move(*result);
  if (outcome == ipc::ReplyChannel::Outcome::Closed) return ipc_error(ipc::code::stopped, text::stopped);
  // A server that leaves a request unanswered is not trusted with the next
  // one: it is stopped, and the answer comes once it has ended.
  { auto dropped = std::move(ticket->receiver()); }
  stop_simulation(*core, false, 0, nullptr);
  return ipc_error(ipc::code::timeout, text::timeout);
}

}  // namespace brindle::simulation
