#pragma once
// The session log as the user saves it: one "[time] text" line per snapshot
// entry, in order, joined by line feeds with none after the last.
#include <string>

#include <nlohmann/json.hpp>

namespace brindle {

// `logs` is the snapshot's array; a missing or non-text time or text counts
// as empty, and an entry that is not an object gives "[] ".
std::string log_text(const nlohmann::json& logs);

}  // namespace brindle
