#pragma once
// The actions that couple the rehearsal server to the engine: "start" puts
// the engine in simulation mode and starts the fake live, "stop" ends both,
// "trigger" plays one row of the engine's active profile. Each runs under the
// command's start lock and answers an error text or the state payload.
#include <nlohmann/json.hpp>

#include "main/call.h"
#include "main/services.h"
#include "simulation/runtime/simulation_link.h"

namespace brindle::simulation {

CommandResult start_flow(Services& s, const std::shared_ptr<LinkCore>& core, nlohmann::json data);
CommandResult stop_flow(Services& s, const std::shared_ptr<LinkCore>& core, nlohmann::json data);
CommandResult trigger_flow(Services& s, const std::shared_ptr<LinkCore>& core, const nlohmann::json& data);

// The end of every successful action: the pages hear the state, and the
// caller gets it again, built afresh so it carries what the reader stored
// in between.
CommandResult success_tail(Services& s, LinkCore& core);
void emit_state(Services& s, LinkCore& core);

}  // namespace brindle::simulation
