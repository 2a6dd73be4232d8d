#pragma once
// "install": shut the studio down in order and put the downloaded release in
// place of the running program, then start again.
#include "main/call.h"
#include "main/services.h"
#include "updates/update_environment.h"

namespace brindle::updates {

// Called with the update lock held.
CommandResult install_update(Services& s, const UpdateEnvironment& env);

}  // namespace brindle::updates
