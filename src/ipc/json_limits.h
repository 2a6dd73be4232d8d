#pragma once
// Every JSON text the shell reads comes from outside (pages, engine, server,
// update feed). nlohmann's parser recurses, so a text nested thousands of levels
// deep would exhaust the stack; we refuse anything deeper than kMaxJsonDepth.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace brindle::ipc {

inline constexpr int kMaxJsonDepth = 256;

// Parses one JSON text, or nullopt when it is not JSON, too deep, or has
// trailing garbage. Never throws.
std::optional<nlohmann::json> parse_json_limited(std::string_view text, int max_depth = kMaxJsonDepth);

// Compact serialisation that never throws: invalid UTF-8 in a string is an error.
std::optional<std::string> dump_compact(const nlohmann::json& value);

}  // namespace brindle::ipc
