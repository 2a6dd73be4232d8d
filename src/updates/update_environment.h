#pragma once
// What the update command takes from the machine: the clock that paces the
// progress events, the transfer limits, the target the feed is asked about and
// the program file the installer replaces. Tests bring their own.
#include <string>

#include "updates/program_image.h"
#include "updates/progress_throttle.h"
#include "updates/updater.h"

namespace brindle::updates {

struct UpdateEnvironment {
  Clock now;
  TransferLimits limits;
  std::string target;  // "linux"
  std::string arch;    // "x86_64", "aarch64"…
  ProgramImage program;
};

UpdateEnvironment default_update_environment();

}  // namespace brindle::updates
