/*
 * Turns an exception from reading the updater settings into nullopt, and runs whichever stop hooks
 * are set, the simulation before the engine.
 */
#include "updates/shell_steps.h"

namespace brindle::updates {

std::optional<UpdaterSettings> updater_settings(const Services& s) {
  try {
    return s.context->updater();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void before_update_exit(Services& s) {
  if (s.shutdown_hooks.stop_simulation) s.shutdown_hooks.stop_simulation();
  if (s.shutdown_hooks.stop_engine) s.shutdown_hooks.stop_engine();
}

}  // namespace brindle::updates
