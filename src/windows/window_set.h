#pragma once
// The studio's secondary windows (each exists at most once) and the close guard
// that turns closing "main" into an orderly exit.
#include <string_view>

#include "main/call.h"
#include "main/services.h"

namespace brindle {

enum class CloseDecision { Proceed, Prevent };

// Runs on the UI thread for every close request of a window.
CloseDecision handle_close_requested(Services& s, std::string_view label);

// Stops the side processes in order, then ends the event loop with status 0.
void graceful_exit(Services& s);

CommandResult open_journal(Services& s, const Call& call);
CommandResult open_viewer_tool(Services& s, const Call& call);
CommandResult open_follow_overlay(Services& s, const Call& call);

// Open-or-focus shared by every window-opening command.
CommandResult open_or_focus(Services& s, const WindowRequest& request);

}  // namespace brindle
