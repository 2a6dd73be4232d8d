#pragma once
// Counters and amounts travel as decimal text so that no reader on the way
// rounds them; these are the only places where text becomes a number.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace points {

inline constexpr std::int64_t kMaxCounter = INT64_MAX;  // what one SQLite INTEGER holds

// 1 to 19 ASCII digits, nothing else (no sign, space or leading "+"), value
// from 1 to 2^63 − 1.
std::optional<std::int64_t> parse_amount(std::string_view text);

// 1 to 19 ASCII digits, value from 0 to 2^63 − 1 (ids, versions, counts).
std::optional<std::int64_t> parse_count(std::string_view text);

// a + b when it stays at most 2^63 − 1 (both non-negative).
std::optional<std::int64_t> checked_add(std::int64_t a, std::int64_t b);

std::string decimal(std::int64_t value);

}  // namespace points
