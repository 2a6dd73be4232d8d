#pragma once
// JSON reading and writing at the engine's edges. Everything we parse comes
// from outside (the shell, the rehearsal feed, our own files, which a user may
// edit), so parsing never throws, refuses deep nesting, and writing replaces
// invalid UTF-8 instead of throwing.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vey {

using json = nlohmann::json;

inline constexpr std::size_t kMaxJsonDepth = 200;

// What a streaming pass learns about a text without building it.
struct JsonScan {
  bool valid = false;           // one complete JSON text
  bool root_is_object = false;
  std::size_t depth = 0;        // deepest nesting of arrays/objects
  std::optional<std::uint64_t> top_level_id;  // member "id" of the root object, when an unsigned integer
};

// Streams through the text (the streaming parser keeps its own stack, so deep
// input costs memory proportional to its size, never call depth).
JsonScan scan_json(std::string_view text);

// Parses one JSON text nested at most max_depth levels; nullopt otherwise.
std::optional<json> parse_json(std::string_view text, std::size_t max_depth = kMaxJsonDepth);

// Compact JSON; invalid UTF-8 inside strings is replaced by U+FFFD.
std::string dump_json(const json& value);

// Reads an unsigned integer written without fraction or exponent.
std::optional<std::uint64_t> as_unsigned(const json& value);

// Member access that treats a missing member or a non-object as absent.
const json* member(const json& object, std::string_view key);

}  // namespace vey
