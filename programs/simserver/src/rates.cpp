/*
 * Checks a rates object against a table of names, fields and limits, and writes rates back as
 * JSON. Reading refuses the whole object at the first bad member, so a caller gets a full set of
 * rates or none.
 */
#include "rates.h"

#include <cmath>
#include <cstdint>
#include <string_view>

namespace simserver {
namespace {

// Ties a JSON name to the field it fills and its highest accepted value, so one loop can serve all
// the rates.
struct RateMember {
  std::string_view name;
  double Rates::*field;
  double limit;
};

constexpr RateMember kMembers[] = {
    {"likes", &Rates::likes, kMaxLikesPerSecond},
    {"messages", &Rates::messages, kMaxMessagesPerSecond},
    {"follows", &Rates::follows, kMaxFollowsPerSecond},
};

nlohmann::json rate_value(double rate) {
  double whole = 0;
  // A rate of 5.0 is written as 5, while 0.5 stays a fraction. The cast needs a non-negative rate,
  // which parse_rates ensures.
  if (std::modf(rate, &whole) == 0.0) return static_cast<std::uint64_t>(whole);
  return rate;
}

}  // namespace

std::expected<Rates, InvalidRates> parse_rates(const nlohmann::json& value) {
  if (!value.is_object()) return std::unexpected(InvalidRates{});
  for (const auto& [name, member] : value.items()) {
    bool known = false;
    for (const auto& m : kMembers) known = known || name == m.name;
    if (!known) return std::unexpected(InvalidRates{});
  }
  Rates rates;
  for (const auto& m : kMembers) {
    auto it = value.find(m.name);
    if (it == value.end()) continue;
    if (!it->is_number()) return std::unexpected(InvalidRates{});
    const double rate = it->get<double>();
    // Both ends are allowed: 200 messages pass, 200.5 are refused.
    if (!std::isfinite(rate) || rate < 0 || rate > m.limit) return std::unexpected(InvalidRates{});
    rates.*m.field = rate + 0.0;  // -0 becomes +0
  }
  return rates;
}

nlohmann::json rates_to_json(const Rates& rates) {
  return {{"follows", rate_value(rates.follows)},
          {"likes", rate_value(rates.likes)},
          {"messages", rate_value(rates.messages)}};
}

}  // namespace simserver
