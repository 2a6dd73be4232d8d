#pragma once
// What the update command asks of the rest of the shell: the engine, the
// orderly stops, and the updater settings of the built-in configuration.
#include <expected>
#include <optional>
#include <string>

#include "main/services.h"

namespace brindle::updates {

// nullopt when the settings entry is not in the expected shape.
std::optional<UpdaterSettings> updater_settings(const Services& s);

// Run right before the program ends for an installation: the simulation and
// the engine stopped again (no "shutdown": the engine was already asked). The
// caller then ends the event loop, which runs the webview clean-up.
void before_update_exit(Services& s);

}  // namespace brindle::updates
