#pragma once
// Who may reach the studio's commands: only the app's own origin, in the top
// frame of a studio window (proved by the token only that frame was given).
#include <string_view>

namespace brindle {
bool bridge_caller_allowed(std::string_view origin_header, std::string_view token_header,
                           std::string_view window_token);
}
