#pragma once
// Where the rehearsal server is and what it is told when it starts.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "main/switches.h"
#include "simulation/runtime/simulation_link.h"

namespace brindle::simulation {

struct ServerLocations {
  std::filesystem::path app_dir;   // folder of the shell's own executable
  std::filesystem::path fallback;  // the build tree's server; empty for none
};

// "<app>/resources/server" when it is a regular file, else the fallback,
// taken untested: a missing one fails at the start.
std::filesystem::path find_server_program(const ServerLocations& where);

// The program and "--simulation"; in self-test mode also the profile folder
// beside the report in VEY_RELAY_PROFILE_DIR, and "--simulation-fixture"
// when the shell runs with "--smoke-simulation".
ServerCommand server_command(const std::filesystem::path& program, const std::optional<std::string>& smoke_report,
                             const ArgList& shell_args);

// The same for this running shell: its executable's folder, with the server
// of the folder the engine is pointed at ("--server-dir", which falls back to
// the build tree the shell came from) as the fallback, and its process
// arguments read afresh; "unknown path" when its own path cannot be read.
std::expected<ServerCommand, std::string> shell_server_command(const Engine& engine);

}  // namespace brindle::simulation
