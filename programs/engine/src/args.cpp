#include "args.h"

#include <array>
#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace vey {

namespace {
constexpr std::array<const char*, 11> kFixtureSwitches = {
    "--viewer-fixture", "--dynamic-gifts-fixture", "--cards-fixture",   "--follows-fixture", "--top-gift-fixture",
    "--likes-fixture",  "--goals-fixture",         "--gifters-fixture", "--fusion-fixture",
    // Engine tests only (the studio has no switch that passes it): "connect"
    // plays the loopback feed as a real live; the overlays' publications are
    // also written to a file of the config folder.
    "--live-feed-fixture",
    "--overlay-recording-fixture",
};
}  // namespace

Arguments parse_arguments(const std::vector<std::string>& args, const std::filesystem::path& home) {
  Arguments out;
  bool config_given = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const bool has_value = i + 1 < args.size() && !args[i + 1].empty();
    if (arg == "--server-dir" && has_value) {
      out.server_dir = args[++i];
    } else if (arg == "--config-dir" && has_value) {
      out.config_dir = args[++i];
      config_given = true;
    } else {
      for (const char* fixture : kFixtureSwitches) {
        if (arg == fixture) out.fixtures.insert(arg);
      }
    }
  }
  if (!config_given) {
    // Fixtures belong to a self-test, whose shell always hands its own profile
    // folder: never let one play on the user's real folder.
    out.fixtures.clear();
    out.config_dir = home / ".tiktoklive_app";
  }
  return out;
}

std::filesystem::path home_folder() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir) return entry->pw_dir;
  return std::filesystem::current_path();
}

}  // namespace vey
