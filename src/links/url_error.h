#pragma once
#include <cstdint>
#include <string_view>

namespace brindle::links {

// Why a text is not a URL. The link rules never show these to anyone (every
// failure there gets the rule's own sentence); they help tests and logs tell
// one failure from another.
enum class UrlError : std::uint8_t {
  missing_scheme,  // relative reference with no base, or a base that cannot take it
  missing_host,    // special scheme, or credentials, without a host
  invalid_host,    // forbidden code point in a host
  invalid_domain,  // domain name that IDNA processing refuses
  invalid_ipv4,
  invalid_ipv6,
  invalid_port,  // non-digit or above 65535
};

constexpr std::string_view to_string(UrlError e) noexcept {
  switch (e) {
    case UrlError::missing_scheme: return "missing-scheme";
    case UrlError::missing_host: return "missing-host";
    case UrlError::invalid_host: return "invalid-host";
    case UrlError::invalid_domain: return "invalid-domain";
    case UrlError::invalid_ipv4: return "invalid-ipv4";
    case UrlError::invalid_ipv6: return "invalid-ipv6";
    case UrlError::invalid_port: return "invalid-port";
  }
  return "unknown";
}

}  // namespace brindle::links
