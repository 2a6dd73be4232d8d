/*
 * Judges a sign-in link against seventeen numbered rules and stops at the first one broken. The
 * raw text is tested first for length and forbidden characters, then a small parser splits it into
 * parts, and finally the query is decoded into a map and checked by name. The redirect address
 * carried in the query goes through the same parser as the link itself. The order of the checks is
 * part of the result: a link that breaks several rules reports the lowest number.
 */
#include "sign_in_link_rules.h"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vey::test {

namespace {

// The first byte of a UTF-8 sequence tells how many bytes follow, and each of those adds six bits.
// For C2 A0, 0xC2 & 0x1F is 2, and (2 << 6) | 0x20 gives 0xA0, the no-break space. A sequence cut
// off by the end of the text yields the bits read so far, without reading past the end.
std::vector<char32_t> code_points(std::string_view text) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    int extra = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
    char32_t value = extra == 0 ? c : extra == 1 ? (c & 0x1F) : extra == 2 ? (c & 0x0F) : (c & 0x07);
    for (int k = 1; k <= extra && i + k < text.size(); ++k) value = (value << 6) | (text[i + k] & 0x3F);
    out.push_back(value);
    i += static_cast<std::size_t>(extra) + 1;
  }
  return out;
}

// These are the code points with Unicode's White_Space property, so a no-break or ideographic
// space counts as well as the ASCII ones.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}
// Takes a code point, not a byte: the bytes 0x80 to 0x9F also occur inside ordinary UTF-8 letters,
// and a byte-wise test would refuse those.
bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }
bool has_control_char(std::string_view text) {
  for (char32_t c : code_points(text)) {
    if (is_control(c)) return true;
  }
  return false;
}

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes in one pass and never rescans its output, so "%2B" becomes a plain '+' and not a space.
// A '%' without two hex digits after it is kept as it stands.
std::string form_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') out.push_back(' ');
    else if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

struct Url {
  std::string scheme, username, password, host, path;
  std::optional<int> port;
  std::optional<std::string> query, fragment;
};

// Enough of WHATWG parsing for special schemes written in full.
std::optional<Url> parse(std::string_view text) {
  Url url;
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  for (char c : text.substr(0, colon)) url.scheme.push_back(static_cast<char>(std::tolower(c)));
  if (url.scheme != "http" && url.scheme != "https") return std::nullopt;
  std::string_view rest = text.substr(colon + 1);
  if (rest.substr(0, 2) != "//") return std::nullopt;
  rest.remove_prefix(2);
  // The fragment is cut off before the query is looked for, because a '?' after '#' belongs to the
  // fragment. Both are optionals, so a bare trailing '?' or '#' still counts as present, which
  // rule 17 relies on.
  if (const std::size_t hash = rest.find('#'); hash != std::string_view::npos) {
    url.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  if (const std::size_t question = rest.find('?'); question != std::string_view::npos) {
    url.query = std::string(rest.substr(question + 1));
    rest = rest.substr(0, question);
  }
  const std::size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  url.path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  // The last '@' ends the user info, so an earlier '@' stays in the user name or password and
  // cannot pass for the start of the host.
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    const std::string_view info = authority.substr(0, at);
    const std::size_t split = info.find(':');
    url.username = std::string(info.substr(0, split));
    if (split != std::string_view::npos) url.password = std::string(info.substr(split + 1));
    authority.remove_prefix(at + 1);
  }
  const std::size_t port_colon = authority.rfind(':');
  std::string_view host = authority.substr(0, port_colon);
  if (port_colon != std::string_view::npos) {
    const std::string_view digits = authority.substr(port_colon + 1);
    if (!digits.empty()) {
      long value = 0;
      for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
        // Testing inside the loop keeps the value below 655,360 however many digits follow, so it
        // cannot overflow.
        if (value > 65535) return std::nullopt;
      }
      const int default_port = url.scheme == "https" ? 443 : 80;
      if (value != default_port) url.port = static_cast<int>(value);
    }
  }
  if (host.empty()) return std::nullopt;
  for (char c : host) url.host.push_back(static_cast<char>(std::tolower(c)));
  return url;
}

bool hex_digits(std::string_view text) {
  for (char c : text) {
    if (hex(c) < 0) return false;
  }
  return true;
}

bool token_chars(std::string_view text) {
  for (char c : text) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

int first_failing_sign_in_rule(std::string_view link, std::string_view host) {
  if (link.size() > 8192) return 1;
  for (char32_t c : code_points(link)) {
    if (is_white_space(c) || is_control(c)) return 2;
  }
  const auto url = parse(link);
  if (!url) return 3;
  if (url->scheme != "https") return 4;
  // The parser has lowercased the link's host, so the caller must pass the expected host in lower
  // case.
  if (url->host != host) return 5;
  if (url->path != "/v2/auth/authorize/") return 6;
  if (url->port) return 7;
  if (!url->username.empty() || !url->password.empty() || url->fragment) return 8;

  std::map<std::string, std::string> pairs;
  std::string_view query = url->query ? std::string_view(*url->query) : std::string_view();
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view segment = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (segment.empty()) continue;
    const std::size_t eq = segment.find('=');
    const std::string key = form_decode(segment.substr(0, eq));
    const std::string value = eq == std::string_view::npos ? std::string() : form_decode(segment.substr(eq + 1));
    // Control characters are looked for again after decoding, since "%0A" passes rule 2 as three
    // harmless characters. A key without '=' has an empty value and fails here, as does a repeated
    // key.
    if (value.empty() || has_control_char(value) || pairs.contains(key)) return 9;
    pairs[key] = value;
  }
  static const std::set<std::string> kRequired = {"client_key", "response_type",  "scope",
                                                  "redirect_uri", "state", "code_challenge", "code_challenge_method"};
  // Keys are unique by now, so seven pairs that include all seven names leave no room for an
  // unknown one. The lookups with [] below thus find existing entries and add none.
  if (pairs.size() != 7) return 10;
  for (const auto& name : kRequired) {
    if (!pairs.contains(name)) return 10;
  }
  if (pairs["response_type"] != "code") return 11;
  if (pairs["code_challenge_method"] != "S256") return 12;
  if (pairs["client_key"].size() > 256) return 13;
  if (pairs["scope"].size() > 1024) return 14;
  // The length test has to stand beside the character test, because token_chars and hex_digits
  // both accept an empty text.
  if (pairs["state"].size() != 43 || !token_chars(pairs["state"])) return 15;
  if (pairs["code_challenge"].size() != 64 || !hex_digits(pairs["code_challenge"])) return 16;
  const auto redirect = parse(pairs["redirect_uri"]);
  if (!redirect || redirect->scheme != "http" || redirect->host != "127.0.0.1" || !redirect->port ||
      *redirect->port == 0 || redirect->path != "/callback/" || !redirect->username.empty() ||
      !redirect->password.empty() || redirect->query || redirect->fragment) {
    return 17;
  }
  return 0;
}

}  // namespace vey::test
