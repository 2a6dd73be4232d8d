#pragma once
// The viewer-tool command: the points and merge windows' road to the engine's
// "viewer_admin", one operation per window at a time, and the opening of the
// merge backups folder once it is checked.
#include "main/call.h"
#include "main/services.h"

namespace brindle {

CommandResult viewer_request(Services& s, const Call& call);

}  // namespace brindle
