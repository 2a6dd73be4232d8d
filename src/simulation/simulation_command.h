#pragma once
// The rehearsal command.
#include <string_view>

#include <nlohmann/json.hpp>

#include "main/call.h"
#include "main/services.h"

namespace brindle {

CommandResult simulation_request(Services& s, const Call& call);

namespace simulation {
// The body, given the calling window's label and the page's data.
CommandResult handle_simulation_request(Services& s, std::string_view label, nlohmann::json data);
}  // namespace simulation

}  // namespace brindle
