#pragma once
// A command's refusal: its text, as the failure a command body returns.
#include <expected>
#include <string>
#include <string_view>

namespace brindle {

inline std::unexpected<std::string> fail(std::string_view text) { return std::unexpected(std::string(text)); }

}  // namespace brindle
