#pragma once
#include "main/call.h"
#include "main/services.h"

namespace brindle {
// Opens the rehearsal window, or brings it back to the front.
CommandResult open_simulation(Services& s, const Call& call);
}  // namespace brindle
