#pragma once
// Every page request arrives here by command name. A command either runs at once
// on the UI thread (it only looks at windows and state) or as a task of its own.
#include <span>
#include <string_view>

#include "main/call.h"
#include "main/services.h"

namespace brindle {

using CommandBody = CommandResult (*)(Services&, const Call&);

struct CommandEntry {
  std::string_view name;
  bool runs_as_task;
  CommandBody body;
};

std::span<const CommandEntry> command_table();

// Answers false, without touching the answer channel, for a name that is not a
// command; otherwise the call is answered exactly once.
bool invoke_handler(Services& services, Call call);

}  // namespace brindle
