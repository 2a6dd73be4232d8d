#pragma once
// Self-update: the page command `app_update` ("check", "download", "install",
// and in an update self-test "smoke_simulation_on" / "smoke_simulation_off").
#include "main/call.h"
#include "main/services.h"
#include "updates/update_environment.h"

namespace brindle {

// The command as the dispatcher calls it, on the real machine.
CommandResult app_update(Services& s, const Call& call);

// The same with the machine's parts supplied by the caller.
CommandResult handle_app_update(Services& s, const Call& call, const updates::UpdateEnvironment& env);

}  // namespace brindle
