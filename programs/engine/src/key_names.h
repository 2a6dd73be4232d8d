#pragma once
// Key names an interaction row may carry ("j", "space", "up", "f5"…) and the
// X keysym each one presses. Names are compared without regard to case; a
// row whose key is not in this table is refused when it is saved, so the
// runner never meets an unknown name.
#include <optional>
#include <string>
#include <string_view>

namespace vey {

// The keysym name (as XStringToKeysym reads it) of a row's key name, or
// nullopt for a name the studio does not know. The empty name is no key.
std::optional<std::string> keysym_for_key_name(std::string_view name);

}  // namespace vey
