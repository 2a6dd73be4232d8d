#pragma once
// Hand checks of the objects the engine sends. Each reads a missing member as
// null and a missing object as an object whose members are all missing;
// members beyond those checked are allowed and travel on unchanged.
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

namespace brindle::ipc {

inline constexpr std::size_t MAX_LOG_ENTRIES = 2500;

// A JSON number written without fraction or exponent, 0 to 2^64 - 1.
bool is_non_negative_integer(const nlohmann::json& value);
// The member `key` of `object`, or null when `object` is not an object or
// lacks the member.
const nlohmann::json& member(const nlohmann::json& object, std::string_view key);

bool valid_log_entries(const nlohmann::json& entries);
bool valid_counts(const nlohmann::json& metrics);
bool valid_settings(const nlohmann::json& settings);
bool valid_component_states(const nlohmann::json& snapshot);
bool valid_auth_state(const nlohmann::json& auth);
bool valid_snapshot(const nlohmann::json& snapshot);

// The check a reply's data must pass for the operation it answers
// ("set_settings", "clear_logs", "snapshot", "tts_chat"; others pass).
bool valid_reply_data(std::string_view operation, const nlohmann::json& data);

}  // namespace brindle::ipc
