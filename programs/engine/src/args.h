#pragma once
// The engine's command line: "--server-dir <dir>", "--config-dir <dir>" and
// the self-test fixture switches. Anything else is ignored, so a newer shell
// can pass switches an older engine does not know.
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace vey {

struct Arguments {
  std::filesystem::path server_dir;
  std::filesystem::path config_dir;  // the user's ".tiktoklive_app" unless given
  std::set<std::string> fixtures;    // e.g. "--viewer-fixture"
};

// `home` is the user's home folder, used for the default config folder.
Arguments parse_arguments(const std::vector<std::string>& args, const std::filesystem::path& home);

std::filesystem::path home_folder();

}  // namespace vey
