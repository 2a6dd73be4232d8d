/*
 * Judges a page's request in a fixed order: calling window, payload, action, member names, then
 * the values that action needs. The first check that fails decides the refusal text. Two tables
 * drive this, one listing the members each action allows and one the upper limit of each rate.
 */
#include "simulation/simulation_checks.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "ipc/errors.h"
#include "ipc/request_line.h"
#include "simulation/simulation_texts.h"

namespace brindle::simulation {

namespace {

using nlohmann::json;

struct ActionName {
  std::string_view name;
  Action action;
  // Allowed, not required: whether a listed member must be present is tested separately, after the
  // names.
  std::vector<std::string_view> members;
};

const std::array<ActionName, 6> kActions{{  // the members each action allows
    {"state", Action::State, {"action"}},
    {"stop", Action::Stop, {"action"}},
    {"start", Action::Start, {"action", "rates"}},
    {"rates", Action::Rates, {"action", "rates"}},
    {"trigger", Action::Trigger, {"action", "profile", "index"}},
    {"smoke_close", Action::SmokeClose, {"action"}},
}};

struct RateLimit {
  std::string_view name;
  double limit;
};

constexpr std::array<RateLimit, 3> kRates{{
    {"likes", MAX_LIKES_RATE},
    {"messages", MAX_MESSAGES_RATE},
    {"follows", MAX_FOLLOWS_RATE},
}};

std::unexpected<std::string> refuse(std::string_view code, std::string_view message) {
  return std::unexpected(ipc::format_ipc_error(code, message));
}

}  // namespace

// An empty object passes, since a missing rate is no error; one unlisted name refuses the whole
// object.
bool only_rate_keys(const json& rates) {
  if (!rates.is_object()) return false;
  for (const auto& [name, value] : rates.items())
    if (std::ranges::none_of(kRates, [&](const RateLimit& r) { return r.name == name; })) return false;
  return true;
}

// Expects an object that only_rate_keys has accepted. On any other JSON type each lookup finds
// nothing, and the result would be true. For "likes", 0 and 10000 pass while 10000.5 fails.
bool rates_in_range(const json& rates) {
  for (const auto& rate : kRates) {
    const auto found = rates.find(std::string(rate.name));
    if (found == rates.end()) continue;
    if (!found->is_number()) return false;
    const double value = found->get<double>();
    // NaN fails both comparisons; -0 compares equal to 0 and passes.
    if (!std::isfinite(value) || !(value >= 0) || !(value <= rate.limit)) return false;
  }
  return true;
}

// Unsigned values return early because one above the signed 64-bit range could turn negative in
// the conversion below. So 3 passes, while -1 and 3.0 do not.
bool is_row_index(const json& value) {
  if (value.is_number_unsigned()) return true;
  return value.is_number_integer() && value.get<std::int64_t>() >= 0;
}

std::expected<Action, std::string> check_simulation_request(std::string_view label, const json& data, bool self_test) {
  if (label != "main" && label != "simulation") return std::unexpected(std::string(text::forbidden));
  if (auto payload = ipc::check_request_payload(data); !payload) return std::unexpected(payload.error());

  const auto action_member = data.find("action");
  const ActionName* entry = nullptr;
  if (action_member != data.end() && action_member->is_string()) {
    const auto& name = action_member->get_ref<const std::string&>();
    for (const auto& candidate : kActions)
      if (candidate.name == name) entry = &candidate;
  }
  // Outside self-test, "smoke_close" gets the same answer as a name that does not exist.
  if (!entry || (entry->action == Action::SmokeClose && !self_test))
    return refuse(ipc::code::unknown_action, text::unknown_action);

  // nlohmann keeps object members in ascending byte order, the order in
  // which they are judged.
  for (const auto& [name, value] : data.items())
    if (std::ranges::find(entry->members, std::string_view(name)) == entry->members.end())
      return refuse(ipc::code::invalid_request, text::unknown_field);

  // "rates" must be present, though it may be empty. Names are judged before values, so {"likes":
  // -1, "x": 1} is refused for its unknown name, not its negative rate.
  if (entry->action == Action::Start || entry->action == Action::Rates) {
    const auto rates = data.find("rates");
    if (rates == data.end() || !only_rate_keys(*rates)) return refuse(ipc::code::invalid_request, text::invalid_rates);
    if (!rates_in_range(*rates)) return refuse(ipc::code::invalid_request, text::invalid_rate);
  }
  // Only the types and the lower bound are settled here. trigger_flow compares the profile and the
  // row count with the engine's snapshot.
  if (entry->action == Action::Trigger) {
    const auto profile = data.find("profile");
    const auto index = data.find("index");
    if (profile == data.end() || !profile->is_string() || index == data.end() || !is_row_index(*index))
      return refuse(ipc::code::invalid_request, text::invalid_interaction);
  }
  return entry->action;
}

}  // namespace brindle::simulation
