#pragma once
// Host parsing: domains (IDNA), IPv4 in all its historical number forms, IPv6
// and the opaque hosts of non-special schemes. Results are the serialised host,
// which is what the link rules compare.
#include <expected>
#include <string>
#include <string_view>

#include "links/url_error.h"

namespace brindle::links {

// `input` is the raw host text between "//" (and credentials) and the port or
// path. `is_opaque` is true for non-special schemes.
std::expected<std::string, UrlError> parse_host(std::string_view input, bool is_opaque);

}  // namespace brindle::links
