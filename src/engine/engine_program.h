#pragma once
// Where the engine program is and what it is told on its command line.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "main/switches.h"

namespace brindle::engine {

struct EngineLocations {
  std::filesystem::path app_dir;    // folder of the shell's own executable
  std::filesystem::path build_dir;  // the build tree the shell came from; empty for none
};

// "<app>/binaries/vey-engine", else the build tree's "out/binaries/vey-engine";
// the plain "Moteur absent…" sentence when neither is a regular file.
std::expected<std::filesystem::path, std::string> find_engine_program(const EngineLocations& where);

// "<app>/resources" when the simulation server is there, else the build
// tree's "out/resources"; "Chemin serveur invalide" when it is not UTF-8.
std::expected<std::string, std::string> find_server_folder(const EngineLocations& where);

// The engine's argument vector: program, "--server-dir" and the server folder;
// in self-test mode also "--config-dir" with the report path's "profile"
// sibling and the fixture switches mirrored from the shell's own.
std::expected<std::vector<std::string>, std::string> engine_command_line(
    const EngineLocations& where, const std::optional<std::string>& smoke_report, const ArgList& shell_args);

// The same for this running shell: its executable's folder, the build tree
// it was built in, and its process arguments read afresh.
std::expected<std::vector<std::string>, std::string> shell_engine_command_line(
    const std::optional<std::string>& smoke_report);

}  // namespace brindle::engine
