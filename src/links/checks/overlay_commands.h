#pragma once
// Copying and opening overlay links.
#include "main/call.h"
#include "main/services.h"

namespace brindle {

CommandResult overlay_link(Services& s, const Call& call);
CommandResult copy_follow_alert_link(Services& s, const Call& call);

}  // namespace brindle
