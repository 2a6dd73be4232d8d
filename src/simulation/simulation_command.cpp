/*
 * Carries a page's rehearsal request from its arguments to an answer. The request is checked
 * first, then the installed link is looked up and its action lock taken. Reading the state and
 * closing the window are answered at once; the other actions pass further gates before they reach
 * the engine or the server.
 */
#include "simulation/simulation_command.h"
#include "main/command_failure.h"

#include "simulation/runtime/simulation_link.h"
#include "simulation/simulation_checks.h"
#include "simulation/simulation_flows.h"
#include "simulation/simulation_texts.h"

namespace brindle {

namespace simulation {

namespace {

// A window that is already gone counts as success; a refused close returns its error.
CommandResult smoke_close(Services& s, LinkCore& core) {
  // Only the window goes: a rehearsal that runs keeps running.
  if (s.host->window_exists("simulation"))
    if (auto closed = s.host->request_close("simulation"); !closed) return std::unexpected(closed.error());
  return simulation_state_payload(core);
}

}  // namespace

CommandResult handle_simulation_request(Services& s, std::string_view label, nlohmann::json data) {
  auto action = check_simulation_request(label, data, s.engine->self_test());
  if (!action) return std::unexpected(std::move(action.error()));
  auto core = installed_link(s.simulation.get());
  if (!core) return fail(text::unavailable);

  // One action at a time, from the first request it makes to its answer.
  std::lock_guard one_at_a_time(core->start_lock);
  switch (*action) {
    case Action::State: return simulation_state_payload(*core);
    case Action::SmokeClose: return smoke_close(s, *core);
    default: break;
  }
  // Tested under the lock, so a request that waited behind another action still notices a shutdown
  // begun meanwhile.
  if (s.engine->is_closing.load()) return fail(text::closing);
  switch (*action) {
    case Action::Stop: return stop_flow(s, core, std::move(data));
    case Action::Start: return start_flow(s, core, std::move(data));
    default: break;
  }
  // Only triggers and rate changes get this far. start_flow sets the flag and stop_flow clears it,
  // so both need a started rehearsal.
  if (!core->simulation->reserved.load()) return fail(text::not_reserved);
  if (*action == Action::Trigger) return trigger_flow(s, core, data);

  auto sent = simulation_request_call(core, std::move(data));
  if (!sent) return std::unexpected(std::move(sent.error()));
  return success_tail(s, *core);
}

}  // namespace simulation

CommandResult simulation_request(Services& s, const Call& call) {
  auto data = Args(call).value("data");
  if (!data) return std::unexpected(std::move(data.error()));
  return simulation::handle_simulation_request(s, call.label, std::move(*data));
}

}  // namespace brindle
