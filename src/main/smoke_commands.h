#pragma once
// Self-test commands: the shell's side of a scripted run of the real studio.
#include <string>

#include "main/call.h"
#include "main/services.h"

namespace brindle {

// Two-space pretty JSON, members in byte order, empty containers on one line,
// no trailing line feed.
std::string format_smoke_report(const nlohmann::json& report);

CommandResult complete_smoke(Services& s, const Call& call);
CommandResult smoke_mode(Services& s, const Call& call);
CommandResult smoke_page(Services& s, const Call& call);
CommandResult smoke_viewer(Services& s, const Call& call);
CommandResult smoke_journal(Services& s, const Call& call);
CommandResult smoke_follow_window(Services& s, const Call& call);

}  // namespace brindle
