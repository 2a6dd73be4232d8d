#pragma once
// Page commands that hand work to the engine.
#include "main/call.h"
#include "main/services.h"

namespace brindle {

CommandResult engine_request(Services& s, const Call& call);
CommandResult follow_request(Services& s, const Call& call);
CommandResult follow_alert_request(Services& s, const Call& call);

}  // namespace brindle
