/*
 * Splits a URL into checked, normalised parts, writes such parts back as text, recognises loopback
 * hosts and percent-encodes single components. Parsing lowers the scheme and host and fills in the
 * port and target, and the formatter and the loopback test rely on that form. Nothing here keeps
 * state or resolves a name.
 */
#include "urls.h"

#include <arpa/inet.h>
#include <cstring>

namespace vey {

namespace {
// Takes an unsigned char because a signed byte above 0x7F would be negative and pass for a control
// character.
bool forbidden_byte(unsigned char c) { return c <= 0x20 || c == 0x7F; }

// 0 means "no default known"; parse_url refuses it unless a port is written.
std::uint16_t default_port(std::string_view scheme) {
  if (scheme == "ws" || scheme == "http") return 80;
  if (scheme == "wss" || scheme == "https") return 443;
  return 0;
}

// Changes ASCII letters only, so the result doesn't depend on the locale.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Expects text already lowered: a capital letter is refused. Non-ASCII names are refused too, so
// they must come in their ASCII form.
bool valid_reg_name(std::string_view host) {
  if (host.empty() || host.size() > 253) return false;
  for (char c : host) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
    if (!ok) return false;
  }
  return true;
}
}  // namespace

std::optional<UrlParts> parse_url(std::string_view text) {
  if (text.empty() || text.size() > kMaxUrlBytes) return std::nullopt;
  for (char c : text) {
    if (forbidden_byte(static_cast<unsigned char>(c))) return std::nullopt;
  }
  const std::size_t sep = text.find("://");
  if (sep == std::string_view::npos || sep == 0) return std::nullopt;
  UrlParts url;
  url.scheme = lower(text.substr(0, sep));
  for (char c : url.scheme) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.')) return std::nullopt;
  }
  std::string_view rest = text.substr(sep + 3);
  if (rest.find('#') != std::string_view::npos) return std::nullopt;
  // The authority ends at the first "/" or "?", so an "@" or ":" further on is ordinary path or
  // query text.
  const std::size_t authority_end = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, authority_end);
  std::string_view target = authority_end == std::string_view::npos ? std::string_view{} : rest.substr(authority_end);
  if (authority.empty() || authority.find('@') != std::string_view::npos) return std::nullopt;

  std::string_view host;
  std::string_view port;
  // An IPv6 address has colons of its own, so the port is looked for only after the "]":
  // "[::1]:8080" gives host "[::1]" and port "8080".
  if (authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(0, close + 1);
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      port = after.substr(1);
    }
    const std::string inner(host.substr(1, host.size() - 2));
    in6_addr address{};
    if (inet_pton(AF_INET6, inner.c_str(), &address) != 1) return std::nullopt;
  } else {
    const std::size_t colon = authority.find(':');
    host = authority.substr(0, colon);
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
  }
  url.host = lower(host);
  if (url.host.front() != '[' && !valid_reg_name(url.host)) return std::nullopt;
  url.port = default_port(url.scheme);
  if (!port.empty()) {
    // Five digits keep the value at 99999 or less, so the sum can't overflow before the range
    // check. Leading zeros count: "00080" is 80, "000080" is refused.
    if (port.size() > 5) return std::nullopt;
    unsigned value = 0;
    for (char c : port) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value == 0 || value > 65535) return std::nullopt;
    url.port = static_cast<std::uint16_t>(value);
    url.port_written = url.port != default_port(url.scheme);
  } else if (authority.back() == ':') {
    return std::nullopt;
  }
  if (url.port == 0) return std::nullopt;  // unknown scheme without a port
  url.target = target.empty() ? "/" : std::string(target);
  // A query straight after the host gets its slash: "?a=1" becomes "/?a=1".
  if (url.target.front() == '?') url.target.insert(url.target.begin(), '/');
  return url;
}

std::string format_url(const UrlParts& url) {
  std::string out = url.scheme + "://" + url.host;
  if (url.port_written) out += ":" + std::to_string(url.port);
  if (url.target != "/") out += url.target;
  return out;
}

// Expects the host as parse_url leaves it: "LOCALHOST" or a "::1" without brackets gives false.
bool is_loopback_host(std::string_view host) {
  if (host == "localhost") return true;
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    const std::string inner(host.substr(1, host.size() - 2));
    in6_addr address{};
    return inet_pton(AF_INET6, inner.c_str(), &address) == 1 &&
           std::memcmp(&address, &in6addr_loopback, sizeof address) == 0;
  }
  const std::string text(host);
  in_addr address{};
  // inet_pton only takes the strict dotted-quad form, which is what we want.
  return inet_pton(AF_INET, text.c_str(), &address) == 1 && (ntohl(address.s_addr) >> 24) == 127;
}

// Works byte by byte, so "é" in UTF-8 becomes "%C3%A9". Encode each component once, before
// joining: "/" turns into "%2F", and a "%" already there into "%25".
std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '_' || c == '.' || c == '~';
    if (plain) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
  return out;
}

}  // namespace vey
