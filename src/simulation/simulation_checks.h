#pragma once
// The shape a page's rehearsal request must have before anything runs: who
// may ask, which action, which members, which rates. Pure: no lock, no
// state, so a refusal comes at once even while another action runs.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace brindle::simulation {

enum class Action { State, Stop, Start, Rates, Trigger, SmokeClose };

inline constexpr double MAX_LIKES_RATE = 10000;
inline constexpr double MAX_MESSAGES_RATE = 200;
inline constexpr double MAX_FOLLOWS_RATE = 200;

// The action the data asks for, or the refusal text (plain for the window,
// "[CODE] …" for the rest). `self_test` allows "smoke_close".
std::expected<Action, std::string> check_simulation_request(std::string_view label, const nlohmann::json& data,
                                                            bool self_test);

// "rates" holds only "likes", "messages" and "follows".
bool only_rate_keys(const nlohmann::json& rates);
// Each present rate is a finite number from 0 to its limit.
bool rates_in_range(const nlohmann::json& rates);
// A JSON integer written without fraction or exponent, not below zero.
bool is_row_index(const nlohmann::json& value);

}  // namespace brindle::simulation
