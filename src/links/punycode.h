#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace brindle::links {

// Punycode (RFC 3492) of one label given as well-formed UTF-8, without the
// "xn--" prefix. nullopt on arithmetic overflow (absurdly long labels).
std::optional<std::string> punycode_encode(std::string_view utf8_label);

// The inverse: `ascii` is the part after "xn--". nullopt for text that is not
// valid Punycode (bad digits, overflow, a decoded surrogate or ASCII code
// point). Basic code points other than letters, digits and hyphens are kept
// as they are, as browsers do.
std::optional<std::string> punycode_decode(std::string_view ascii);

}  // namespace brindle::links
