#pragma once
// PNG export of gift compositions.
#include "main/call.h"
#include "main/services.h"

namespace brindle {

CommandResult export_gifts_png(Services& s, const Call& call);

}  // namespace brindle
