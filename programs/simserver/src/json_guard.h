#pragma once
// nlohmann's parser and dump() are safe only within limits: deep nesting
// costs stack in dump(), and dump() throws on invalid UTF-8. Everything that
// crosses a process boundary goes through these two helpers.
#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace simserver {

inline constexpr std::size_t kMaxJsonDepth = 256;

// Parses one JSON text, refusing nesting deeper than kMaxJsonDepth.
// Never throws.
std::optional<nlohmann::json> parse_json(std::string_view text);

// Compact text of a value; invalid UTF-8 is replaced instead of throwing.
std::string dump_json(const nlohmann::json& value);

}  // namespace simserver
