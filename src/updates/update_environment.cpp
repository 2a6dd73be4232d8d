/*
 * Assembles the environment for the real machine, with default transfer limits and the steady
 * clock, which wall-clock changes do not disturb.
 */
#include "updates/update_environment.h"

namespace brindle::updates {

namespace {

// Chosen when compiling, not probed: an i686 build on a 64-bit machine still reports "i686".
constexpr const char* build_arch() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#elif defined(__i386__)
  return "i686";
#elif defined(__arm__)
  return "armv7";
#else
  return "unknown";
#endif
}

}  // namespace

UpdateEnvironment default_update_environment() {
  return UpdateEnvironment{.now = [] { return std::chrono::steady_clock::now(); },
                           .limits = {},
                           .target = "linux",
                           .arch = build_arch(),
                           .program = real_program_image()};
}

}  // namespace brindle::updates
