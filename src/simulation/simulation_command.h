#pragma once
// The rehearsal command.
#include "main/call.h"
#include "main/services.h"

namespace brindle {

CommandResult simulation_request(Services& s, const Call& call);

}  // namespace brindle
