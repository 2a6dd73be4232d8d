#pragma once
// The viewer-tool command.
#include "main/call.h"
#include "main/services.h"

namespace brindle {

CommandResult viewer_request(Services& s, const Call& call);

}  // namespace brindle
