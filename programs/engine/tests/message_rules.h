#pragma once
// The checks the studio shell applies to every line the engine writes, and
// to the reply data of the operations it knows. Kept here as an independent
// copy so the engine is tested against the rules, not against itself.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vey::test {

using json = nlohmann::json;

// nullopt when the message passes; otherwise what failed.
std::optional<std::string> check_engine_message(const json& message);
std::optional<std::string> check_reply_data(std::string_view operation, const json& data);

bool valid_snapshot(const json& snapshot);
bool valid_settings(const json& settings);
bool valid_counts(const json& metrics);

}  // namespace vey::test
