#pragma once
// Commands reach the engine through the road the engine link installs in
// Services; before it stands, every call is "engine unavailable".
#include <expected>
#include <string>

#include <nlohmann/json.hpp>

#include "main/services.h"

namespace brindle {

std::expected<nlohmann::json, std::string> ask_engine(Services& s, const std::string& operation,
                                                      const nlohmann::json& data);

}  // namespace brindle
