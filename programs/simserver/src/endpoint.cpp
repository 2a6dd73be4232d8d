#include "endpoint.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>

namespace simserver {
namespace {

// The unsigned char parameter matters: std::tolower is undefined for the negative values a plain
// char can hold.
std::string lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool all_digits(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](unsigned char c) { return std::isdigit(c) != 0; });
}

// Strict dotted decimal: four parts, no leading zeros, each 0..255. Other
// spellings (octal, hexadecimal, fewer parts) read differently from one URL
// parser to the next, so they are not guessed at.
std::optional<std::array<int, 4>> dotted_quad(std::string_view host) {
  std::array<int, 4> parts{};
  std::size_t index = 0;
  while (true) {
    const auto dot = host.find('.');
    const auto part = host.substr(0, dot);
    // The index test comes first, so a fifth part is refused before it could be written past the
    // array. all_digits() also refuses an empty part, as in "127..1", and three digits at most
    // keep the value under 1000.
    if (index >= 4 || !all_digits(part) || part.size() > 3 || (part.size() > 1 && part[0] == '0')) {
      return std::nullopt;
    }
    int value = 0;
    for (char c : part) value = value * 10 + (c - '0');
    if (value > 255) return std::nullopt;
    parts[index++] = value;
    if (dot == std::string_view::npos) break;
    host.remove_prefix(dot + 1);
  }
  if (index != 4) return std::nullopt;
  return parts;
}

// Only separates invalid from not_loopback; a name that passes is not accepted by that alone.
bool plausible_host_name(std::string_view host) {
  return !host.empty() && std::ranges::all_of(host, [](unsigned char c) {
    return std::isalnum(c) != 0 || c == '-' || c == '.' || c == '_';
  });
}

std::optional<std::uint16_t> parse_port(std::string_view text) {
  if (text.empty()) return 80;  // "ws://host:" means the default port
  // Five digits at most keep the value far from int overflow; "65536" gets this far and fails the
  // range test. Leading zeros are allowed, so "00080" is 80.
  if (!all_digits(text) || text.size() > 5) return std::nullopt;
  int value = 0;
  for (char c : text) value = value * 10 + (c - '0');
  if (value < 1 || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

}  // namespace

std::expected<ListenAddress, EndpointProblem> parse_listen_address(std::string_view url) {
  using enum EndpointProblem;
  // A NUL would end the text early for inet_pton below ("[::1<NUL>junk]"
  // read as "::1"); no address has one.
  if (url.size() > kMaxEndpointBytes || url.find('\0') != std::string_view::npos) return std::unexpected(invalid);
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos || lower(url.substr(0, scheme_end)) != "ws") {
    return std::unexpected(invalid);
  }
  std::string_view authority = url.substr(scheme_end + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (authority.empty() || authority.find('@') != std::string_view::npos) return std::unexpected(invalid);

  std::string_view host;
  std::string_view port_text;
  bool has_port = false;
  if (authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::unexpected(invalid);
    // In "[::1]:80" the bracket closes at index 4, so three characters are taken from index 1.
    host = authority.substr(1, close - 1);
    const auto rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return std::unexpected(invalid);
      has_port = true;
      port_text = rest.substr(1);
    }
    in6_addr address{};
    if (inet_pton(AF_INET6, std::string(host).c_str(), &address) != 1) return std::unexpected(invalid);
    const auto port = has_port ? parse_port(port_text) : std::optional<std::uint16_t>(80);
    if (!port) return std::unexpected(invalid);
    if (!IN6_IS_ADDR_LOOPBACK(&address)) return std::unexpected(not_loopback);
    // Longer spellings such as "0:0:0:0:0:0:0:1" pass the loopback test too, and all of them come
    // back in this one form.
    return ListenAddress{"::1", *port};
  }

  const auto colon = authority.find(':');
  if (colon != std::string_view::npos) {
    // A second colon means an IPv6 address without brackets, where host and port cannot be told
    // apart.
    if (authority.find(':', colon + 1) != std::string_view::npos) return std::unexpected(invalid);
    host = authority.substr(0, colon);
    port_text = authority.substr(colon + 1);
    has_port = true;
  } else {
    host = authority;
  }
  const auto port = has_port ? parse_port(port_text) : std::optional<std::uint16_t>(80);
  if (!port || !plausible_host_name(host)) return std::unexpected(invalid);

  const std::string name = lower(host);
  if (name == "localhost") return ListenAddress{"127.0.0.1", *port};
  if (const auto quad = dotted_quad(name)) {
    if ((*quad)[0] != 127) return std::unexpected(not_loopback);
    return ListenAddress{name, *port};
  }
  // Ordinary host names end here, and so do numeric spellings that dotted_quad() refuses, such as
  // "127.1".
  return std::unexpected(not_loopback);
}

}  // namespace simserver
