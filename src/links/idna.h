#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace brindle::links {

// UTS #46 ToASCII as browsers apply it to URL hosts: non-transitional,
// no hyphen rules, no DNS length limits. `domain` is UTF-8. nullopt means
// the domain is refused.
std::optional<std::string> domain_to_ascii(std::string_view domain);

}  // namespace brindle::links
