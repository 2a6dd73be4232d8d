/*
 * Turns a raw request target into a decoded path that stays inside the served tree, and a query
 * into form pairs. split_target cuts at the "?", decodes the path once and only then checks its
 * segments, so an escaped dot or slash is judged like a plain one. The query stays raw until
 * parse_form, which cuts it into pairs before decoding them; values_named then picks from those
 * pairs.
 */
#include "request_target.h"

namespace overlay_server {
namespace {

// The -1 for a character that is no hex digit is what both decoders test to find a bad escape.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Strict decoding for paths: a "%" must start a full escape.
std::optional<std::string> decode_path(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '%') {
      out.push_back(raw[i]);
      continue;
    }
    // Two characters must follow the "%": in "/a%4" it stands at 2, and 2 + 2 reaches the size of
    // 4, so the path is refused.
    if (i + 2 >= raw.size()) return std::nullopt;
    const int hi = hex_value(raw[i + 1]);
    const int lo = hex_value(raw[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

// Lenient decoding for form values, as browsers and the pages do it.
std::string decode_form(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%' && i + 2 < raw.size() && hex_value(raw[i + 1]) >= 0 && hex_value(raw[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(raw[i + 1]) * 16 + hex_value(raw[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

bool safe_path(std::string_view path) {
  if (path.empty() || path.front() != '/') return false;
  std::size_t start = 1;
  // The "<=" gives a trailing slash its empty last segment: "/a/" comes round with start 3 at size
  // 3 and is refused.
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view segment = path.substr(start, end - start);
    // "/" alone is the root; any other empty segment is a doubled or
    // trailing slash, which no served file has.
    if (segment.empty() && !(start == 1 && end == path.size())) return false;
    if (segment == "." || segment == "..") return false;
    start = end + 1;
  }
  for (char c : path) {
    if (c == '\0' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
  }
  return true;
}

}  // namespace

std::optional<RequestTarget> split_target(std::string_view target) {
  if (target.empty() || target.front() != '/') return std::nullopt;
  const std::size_t question = target.find('?');
  const std::string_view raw_path = target.substr(0, question);
  // A fragment never reaches a server; a "#" here is a malformed request.
  if (raw_path.find('#') != std::string_view::npos) return std::nullopt;
  // A single pass: "%252e" becomes the text "%2e", not a dot.
  auto path = decode_path(raw_path);
  if (!path || !safe_path(*path)) return std::nullopt;
  RequestTarget result;
  result.path = std::move(*path);
  if (question != std::string_view::npos) result.query = std::string(target.substr(question + 1));
  return result;
}

FormPairs parse_form(std::string_view query) {
  FormPairs pairs;
  std::size_t start = 0;
  while (start <= query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    // Cut before decoding, so "a=x%26y" stays one pair with the value "x&y".
    const std::string_view piece = query.substr(start, end - start);
    if (!piece.empty()) {
      const std::size_t eq = piece.find('=');
      if (eq == std::string_view::npos) {
        pairs.emplace_back(decode_form(piece), std::string());
      } else {
        pairs.emplace_back(decode_form(piece.substr(0, eq)), decode_form(piece.substr(eq + 1)));
      }
    }
    start = end + 1;
  }
  return pairs;
}

// The views point into `pairs`, which must outlive the result unchanged. A repeated name gives
// several values, an absent one an empty list.
std::vector<std::string_view> values_named(const FormPairs& pairs, std::string_view name) {
  std::vector<std::string_view> values;
  for (const auto& [key, value] : pairs) {
    if (key == name) values.emplace_back(value);
  }
  return values;
}

}  // namespace overlay_server
