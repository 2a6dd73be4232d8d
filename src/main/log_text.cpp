/*
 * Builds the log in one pass, with a helper that turns any unusable member into empty text.
 */
#include "main/log_text.h"

namespace brindle {

namespace {

std::string member_text(const nlohmann::json& entry, const char* key) {
  if (!entry.is_object()) return {};
  auto it = entry.find(key);
  return it != entry.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::string log_text(const nlohmann::json& logs) {
  std::string out;
  bool first = true;
  // A null `logs` iterates as empty, so the result is an empty string.
  for (const auto& entry : logs) {
    if (!first) out += '\n';
    first = false;
    out += '[';
    out += member_text(entry, "time");
    out += "] ";
    out += member_text(entry, "text");
  }
  return out;
}

}  // namespace brindle
