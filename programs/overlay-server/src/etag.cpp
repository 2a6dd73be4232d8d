/*
 * Makes entity tags from a body's digest and tests them against an If-None-Match value. Both sides
 * of a comparison lose surrounding blanks and a weak prefix but keep their quotes, so the quoted
 * text has to match exactly.
 */
#include "etag.h"

#include "secrets.h"

namespace overlay_server {
namespace {

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::string_view opaque(std::string_view tag) {
  tag = trim(tag);
  if (tag.starts_with("W/")) tag.remove_prefix(2);
  return tag;
}

}  // namespace

// 32 hex digits keep 128 bits of the digest. They hold no comma, so splitting a header at commas
// cannot cut such a tag in two.
std::string etag_for(std::string_view body) { return "\"" + sha256_hex(body).substr(0, 32) + "\""; }

bool etag_matches(std::string_view if_none_match, std::string_view etag) {
  if (trim(if_none_match) == "*") return true;
  const std::string_view wanted = opaque(etag);
  std::size_t start = 0;
  // For `"a", W/"b"` the first turn compares `"a"`, the second `"b"`. An empty header or a stray
  // comma yields an empty candidate, which never matches.
  while (start <= if_none_match.size()) {
    std::size_t end = if_none_match.find(',', start);
    if (end == std::string_view::npos) end = if_none_match.size();
    const std::string_view candidate = opaque(if_none_match.substr(start, end - start));
    if (!candidate.empty() && candidate == wanted) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace overlay_server
