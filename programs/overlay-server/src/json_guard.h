#pragma once
// nlohmann's parser recurses and its dump() throws on invalid UTF-8: every
// JSON text that crosses into or out of this server goes through these two.
#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace overlay_server {

inline constexpr std::size_t kMaxJsonDepth = 256;

// One JSON text, or nothing when it does not parse or nests deeper than
// kMaxJsonDepth. Never throws.
std::optional<nlohmann::json> parse_json(std::string_view text);

// Compact text; invalid UTF-8 inside strings is replaced instead of throwing.
std::string dump_json(const nlohmann::json& value);

}  // namespace overlay_server
