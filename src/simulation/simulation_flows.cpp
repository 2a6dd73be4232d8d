#include "simulation/simulation_flows.h"
#include "main/command_failure.h"

#include "ipc/message_checks.h"
#include "main/engine_road.h"
#include "simulation/simulation_texts.h"

namespace brindle::simulation {

namespace {

using nlohmann::json;


json simulation_mode(bool enabled) { return json{{"enabled", enabled}}; }

}  // namespace

void emit_state(Services& s, LinkCore& core) {
  // A page that cannot be reached misses the event; the action stands.
  (void)s.host->emit("simulation:state", simulation_state_payload(core));
}

CommandResult success_tail(Services& s, LinkCore& core) {
  emit_state(s, core);
  return simulation_state_payload(core);
}

CommandResult start_flow(Services& s, const std::shared_ptr<LinkCore>& core, json data) {
  auto snapshot = ask_engine(s, "snapshot", json::object());
  if (!snapshot) return fail(std::move(snapshot.error()));
  if (auto on = ask_engine(s, "simulation_mode", simulation_mode(true)); !on) return fail(std::move(on.error()));
  core->simulation->reserved.store(true);

  // The server plays its feed at the address the engine listens to.
  data["endpoint"] = ipc::member(ipc::member(*snapshot, "settings"), "ws_url");
  auto started = simulation_request_call(core, std::move(data));
  if (started) return success_tail(s, *core);

  // Hand the engine's live connection back; its answer changes nothing here.
  (void)ask_engine(s, "simulation_mode", simulation_mode(false));
  core->simulation->reserved.store(false);
  emit_state(s, *core);
  return fail(std::move(started.error()));
}

CommandResult stop_flow(Services& s, const std::shared_ptr<LinkCore>& core, json data) {
  std::optional<std::string> server_failure;
  if (core->simulation->reserved.load()) {
    auto stopped = simulation_request_call(core, std::move(data));
    if (!stopped) {
      // A server that will not stop is ended; the pages learn of it from
      // the run's reader.
      server_failure = std::move(stopped.error());
      stop_simulation(*core, false, 0, nullptr);
    }
  }
  if (auto off = ask_engine(s, "simulation_mode", simulation_mode(false)); !off) return fail(std::move(off.error()));
  core->simulation->reserved.store(false);
  emit_state(s, *core);
  if (server_failure) return fail(std::move(*server_failure));
  return success_tail(s, *core);
}

CommandResult trigger_flow(Services& s, const std::shared_ptr<LinkCore>& core, const json& data) {
  auto snapshot = ask_engine(s, "snapshot", json::object());
  if (!snapshot) return fail(std::move(snapshot.error()));
  const json& interactions = ipc::member(*snapshot, "interactions");
  if (data.at("profile") != ipc::member(interactions, "selected")) return fail(std::string(text::profile_changed));
  const json& rows = ipc::member(interactions, "rows");
  const auto index = data.at("index").get<std::uint64_t>();
  if (!rows.is_array() || index >= rows.size()) return fail(std::string(text::invalid_interaction));

  // The row and the whole profile it belongs to; the page's own names for
  // them stay here.
  json request{{"action", "trigger"}, {"row", rows[static_cast<std::size_t>(index)]}, {"rows", rows}};
  auto played = simulation_request_call(core, std::move(request));
  if (!played) return fail(std::move(played.error()));
  return success_tail(s, *core);
}

}  // namespace brindle::simulation
