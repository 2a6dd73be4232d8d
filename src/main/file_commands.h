#pragma once
// Saving the session log and interaction files through native dialogs.
#include "main/call.h"
#include "main/services.h"

namespace brindle {

CommandResult export_logs(Services& s, const Call& call);
CommandResult interaction_file(Services& s, const Call& call);

}  // namespace brindle
