#pragma once
// The page side of the command bridge, injected into the top frame of every
// studio window before its scripts run. The label and the per-window token are
// filled in natively; frames never get it.
#include <string>
#include <string_view>

namespace brindle {
std::string bridge_script(std::string_view label, std::string_view token);
}
