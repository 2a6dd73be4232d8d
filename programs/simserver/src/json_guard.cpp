#include "json_guard.h"

namespace simserver {
namespace {

// Counts bracket nesting outside strings. Cheap, and it keeps the parser
// and every later dump() away from values nested deep enough to matter.
bool nesting_within(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

}  // namespace

std::optional<nlohmann::json> parse_json(std::string_view text) {
  // nlohmann stops at a NUL byte as if the text ended there and ignores the
  // rest; a NUL is never valid JSON, so the whole text is refused instead.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  if (!nesting_within(text, kMaxJsonDepth)) return std::nullopt;
  try {
    auto value = nlohmann::json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/true,
                                       /*ignore_comments=*/false);
    return value;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::string dump_json(const nlohmann::json& value) {
  try {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  } catch (const std::exception&) {
    // Only an allocation failure gets here; an empty object keeps the
    // line well-formed.
    return "{}";
  }
}

}  // namespace simserver
