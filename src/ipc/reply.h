#pragma once
// What a waiting request receives: the reply's data (any JSON value, null
// included) or an "[CODE] sentence" text.
#include <expected>
#include <string>

#include <nlohmann/json.hpp>

namespace brindle::ipc {

using ReplyResult = std::expected<nlohmann::json, std::string>;

}  // namespace brindle::ipc
