#pragma once
// Rates are events per second for each kind the streamer tunes; fractions
// are allowed (0.5 follows per second is one follow every two seconds).
#include <expected>
#include <nlohmann/json.hpp>

namespace simserver {

inline constexpr double kMaxLikesPerSecond = 10000;
inline constexpr double kMaxMessagesPerSecond = 200;
inline constexpr double kMaxFollowsPerSecond = 200;

struct Rates {
  double likes = 0;
  double messages = 0;
  double follows = 0;
  friend bool operator==(const Rates&, const Rates&) = default;
};

struct InvalidRates {};

// Reads a rates object: only "likes", "messages" and "follows", each an
// optional finite number within its bounds. A missing member is 0, since the
// object describes the whole set of rates.
std::expected<Rates, InvalidRates> parse_rates(const nlohmann::json& value);

// {"follows":…,"likes":…,"messages":…}; whole values are written as integers.
nlohmann::json rates_to_json(const Rates& rates);

}  // namespace simserver
