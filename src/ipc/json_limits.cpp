/*
 * Wraps the JSON reader and nlohmann's dump so that a failure reaches the caller as nullopt, not
 * as an exception.
 */
#include "ipc/json_limits.h"

#include "ipc/json_reader.h"

namespace brindle::ipc {

std::optional<nlohmann::json> parse_json_limited(std::string_view text, int max_depth) {
  return read_json(text, max_depth);
}

std::optional<std::string> dump_compact(const nlohmann::json& value) {
  try {
    return value.dump();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace brindle::ipc
