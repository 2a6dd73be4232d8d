#include "ipc/json_limits.h"

namespace brindle::ipc {

namespace {
// A cheap pre-scan: nesting only comes from brackets outside strings, so the
// depth is known before the recursive parser ever runs.
bool within_depth(std::string_view text, int max_depth) {
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
      continue;
    }
    switch (c) {
      case '"': in_string = true; break;
      case '[': case '{':
        if (++depth > max_depth) return false;
        break;
      case ']': case '}': --depth; break;
      default: break;
    }
  }
  return true;
}
}  // namespace

std::optional<nlohmann::json> parse_json_limited(std::string_view text, int max_depth) {
  if (!within_depth(text, max_depth)) return std::nullopt;
  try {
    auto value = nlohmann::json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/true);
    if (value.is_discarded()) return std::nullopt;
    return value;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<std::string> dump_compact(const nlohmann::json& value) {
  try {
    return value.dump();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace brindle::ipc
