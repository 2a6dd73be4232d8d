#pragma once
// The small URL forms the engine accepts in its settings: scheme "://" host
// [":" port] [path and query]. Anything unusual (user info, fragment, white
// space, control characters) is refused rather than interpreted.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vey {

inline constexpr std::size_t kMaxUrlBytes = 2'048;

struct UrlParts {
  std::string scheme;  // lower case
  std::string host;    // lower case; an IPv6 address keeps its brackets
  std::uint16_t port = 0;  // the written port, or the scheme's default
  bool port_written = false;
  std::string target;  // path and query, "/" at least
};

// Parses `scheme://authority[target]`; nullopt for anything outside that form.
std::optional<UrlParts> parse_url(std::string_view text);

// Writes the parts back in their normal form (default ports left out).
std::string format_url(const UrlParts& url);

// Every byte outside the unreserved set (letters, digits, "-", "_", ".",
// "~") as "%XX": safe in a path segment, a query value and a form field.
std::string percent_encode(std::string_view text);

// 127.0.0.0/8, ::1 or "localhost".
bool is_loopback_host(std::string_view host);

}  // namespace vey
