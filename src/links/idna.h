#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace brindle::links {

// The longest label in A-label form ("xn--" and its Punycode) that a domain
// may hold. Punycode takes time that grows with the square of a label's
// length, so longer labels are refused rather than decoded; a DNS label is at
// most 63 bytes, and browsers refuse at about this length as well.
inline constexpr std::size_t kMaxAceLabelLength = 2000;

// UTS #46 ToASCII as the URL Standard applies it to hosts: non-transitional,
// with the bidi and joiner rules, without the hyphen rules, the STD3 ASCII
// rules or DNS length limits. `domain` is UTF-8. nullopt means the domain is
// refused.
std::optional<std::string> domain_to_ascii(std::string_view domain);

}  // namespace brindle::links
