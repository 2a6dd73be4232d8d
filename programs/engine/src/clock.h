#pragma once
// Wall-clock times as the protocol writes them: ISO 8601 in UTC.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vey {

std::int64_t now_epoch_seconds();

// "2026-10-12T12:00:00Z"
std::string iso_utc(std::int64_t epoch_seconds);

// Reads "YYYY-MM-DDTHH:MM:SS", an optional fraction, then "Z" or "+HH:MM"/"-HH:MM".
// Returns seconds since 1970 (fraction kept).
std::optional<double> parse_iso(std::string_view text);

}  // namespace vey
