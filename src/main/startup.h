#pragma once
// The display-free part of start-up: reading the command line, building the
// shared state and the built-in context on a thread with a large stack.
#include <expected>
#include <memory>
#include <string>

#include "config/app_config.h"
#include "main/state.h"
#include "main/switches.h"

namespace brindle {

struct StartupState {
  std::shared_ptr<Engine> engine;
  std::shared_ptr<Simulation> simulation;
  std::shared_ptr<Updates> updates;
  ApplicationContext context;
};

enum class StartupFailure { ThreadCreation, ContextBuild };

struct StartupError {
  StartupFailure kind;
  std::string detail;
};

// Steps 1 to 7 of start-up, in order. `assets` is handed to the context.
std::expected<StartupState, StartupError> prepare_startup(const ArgList& args,
                                                          std::shared_ptr<const EmbeddedAssets> assets);

// Folder for the webviews' shared website data: the user's data folder, or the
// report's profile folder in self-test mode so a test never touches real preferences.
std::string website_data_folder(const Engine& engine);

}  // namespace brindle
