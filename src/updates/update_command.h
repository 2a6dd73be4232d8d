#pragma once
// Self-update.
#include "main/call.h"
#include "main/services.h"

namespace brindle {

CommandResult app_update(Services& s, const Call& call);

}  // namespace brindle
