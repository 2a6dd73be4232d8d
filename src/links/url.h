#pragma once
// A URL parser with the semantics of the WHATWG URL Standard (the one
// browsers and Node's `URL` implement): the link rules compare hosts, ports,
// paths, queries and fragments exactly as a browser would see them, so the
// parser has to agree with a browser on every input, odd ones included.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "links/url_error.h"

namespace brindle::links {

struct Url {
  std::string scheme;  // lower case, without ":"
  std::string username;
  std::string password;
  std::optional<std::string> host;   // serialised: lower-case ASCII domain, dotted IPv4, "[v6]"; absent for "sc:x"
  std::optional<std::uint16_t> port;  // absent when not written or equal to the scheme's default
  std::string path;                   // serialised: "/a/b", or the opaque path of "mailto:x"
  bool opaque_path = false;
  std::optional<std::string> query;     // without "?"; "" when the URL ends in "?"
  std::optional<std::string> fragment;  // without "#"; "" when the URL ends in "#"

  bool is_special() const noexcept;
  // The serialisation, identical to `URL.href` in browsers and Node.
  std::string href() const;

  friend bool operator==(const Url&, const Url&) = default;
};

bool is_special_scheme(std::string_view scheme) noexcept;
// 80, 443, 21... for the special schemes that have one.
std::optional<std::uint16_t> default_port(std::string_view scheme) noexcept;

// Parses `input` (UTF-8; ill-formed bytes are read as U+FFFD) as an absolute
// URL. Leading and trailing C0 controls and spaces are ignored, as are tabs
// and newlines anywhere, exactly as browsers do.
std::expected<Url, UrlError> parse_url(std::string_view input);
// The same, resolving a relative reference against `base`.
std::expected<Url, UrlError> parse_url(std::string_view input, const Url& base);

}  // namespace brindle::links
