/*
 * Builds the command line and added environment for the rehearsal server without starting it. The
 * shell's own executable path gives the first place to look, and the engine's command line gives a
 * second. The chosen path then becomes the first argument of a command shaped by the self-test
 * settings.
 */
#include "simulation/runtime/server_program.h"

#include <algorithm>
#include <system_error>

#include "engine/engine_program.h"
#include "platform/executable.h"
#include "simulation/simulation_texts.h"

namespace brindle::simulation {

namespace {

namespace fs = std::filesystem;

bool regular_file(const fs::path& path) {
  // With the error code passed in, a path that is missing or cannot be examined gives false
  // instead of throwing.
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// The folder the engine is told holds the server ("--server-dir"): the
// engine link knows the build tree the shell came from, and the server the
// shell starts must be the one the engine expects.
fs::path engine_server_folder(const Engine& engine) {
  auto argv = engine::shell_engine_command_line(engine.smoke_report);
  if (!argv) return {};
  auto flag = std::ranges::find(*argv, "--server-dir");
  // A flag standing last has no value to read, so it counts as absent; an empty path means no
  // folder.
  if (flag == argv->end() || std::next(flag) == argv->end()) return {};
  return *std::next(flag);
}

}  // namespace

fs::path find_server_program(const ServerLocations& where) {
  fs::path beside = where.app_dir / "resources" / "server";
  if (regular_file(beside) || where.fallback.empty()) return beside;
  return where.fallback;
}

ServerCommand server_command(const fs::path& program, const std::optional<std::string>& smoke_report,
                             const ArgList& shell_args) {
  ServerCommand command;
  command.argv = {program.string(), "--simulation"};
  if (smoke_report) {
    command.env.emplace_back("VEY_RELAY_PROFILE_DIR", derived_path(*smoke_report, "profile"));
    if (has_switch_in(shell_args, "--smoke-simulation")) command.argv.emplace_back("--simulation-fixture");
  }
  return command;
}

std::expected<ServerCommand, std::string> shell_server_command(const Engine& engine) {
  auto self = platform::executable_path();
  if (!self || self->parent_path().empty()) return std::unexpected(std::string(text::unknown_path));
  ServerLocations where{.app_dir = self->parent_path(), .fallback = {}};
  // The engine's command line is built only when the server beside the shell is missing. Without a
  // folder the fallback stays empty, and find_server_program then returns the path beside the
  // shell.
  if (!regular_file(where.app_dir / "resources" / "server"))
    if (fs::path folder = engine_server_folder(engine); !folder.empty()) where.fallback = folder / "server";
  return server_command(find_server_program(where), engine.smoke_report, process_arguments());
}

}  // namespace brindle::simulation
