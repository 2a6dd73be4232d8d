#pragma once
// The studio's built-in configuration. Nothing here is read from a file at run
// time: the values are constants of the program, completed only by switches.
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace brindle {

class EmbeddedAssets;

inline constexpr std::string_view kAppScheme = "brindle";
inline constexpr std::string_view kAppOrigin = "brindle://localhost";
inline constexpr std::string_view kBridgeScheme = "ipc";
inline constexpr std::string_view kBridgeOrigin = "ipc://localhost";
inline constexpr std::string_view kBridgeLoopbackOrigin = "http://ipc.localhost";

struct WindowDefinition {
  std::string label;
  std::string page;  // relative to the application's pages, may carry "#label"
  std::string title;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  bool centered = true;
  // "#08080b": shown until the page paints, so the window never flashes white.
  unsigned char background[4] = {8, 8, 11, 255};
};

struct CspDirective {
  std::string name;
  std::vector<std::string> sources;
};

struct UpdaterSettings {
  std::vector<std::string> endpoints;  // with {{target}}, {{arch}}, {{current_version}}
  std::string pubkey;                   // base64 of the minisign public-key file
  bool require_signed_version = true;
  std::string install_mode = "passive";
  bool dangerous_insecure_transport = false;
};

struct PackageInfo {
  std::string name;
  std::string version;
  int major = 0, minor = 0, patch = 0;
  std::string authors;
  std::string description;
  std::string crate_name;
};

// Page operations of the shell itself (events, title, theme…), separate from the
// studio's commands. Granted to exactly the seven studio windows.
struct PagePermissions {
  std::vector<std::string> operations;
  std::vector<std::string> windows;
  bool allows(std::string_view operation, std::string_view window_label) const;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowDefinition> windows;
  std::vector<CspDirective> csp;
  std::string dev_url;
  std::string frontend_dist;
  std::vector<std::string> bundle_icons;
  std::vector<std::string> external_binaries;
  std::map<std::string, nlohmann::json> plugins;  // "updater" → settings object
};

struct ApplicationContext {
  AppConfig config;
  std::shared_ptr<const EmbeddedAssets> assets;
  PackageInfo package_info;
  PagePermissions permissions;
  UpdaterSettings updater() const;  // read from config.plugins["updater"]
};

// Builds the whole context; called once on a thread of its own at start-up.
ApplicationContext generated_context(std::shared_ptr<const EmbeddedAssets> assets);

// The media delivery domains of the live platform, in policy order.
std::vector<std::string> media_domains();
std::string overlay_host();

// The policy as one header value (directives joined by "; ").
std::string serialize_csp(const std::vector<CspDirective>& directives);

}  // namespace brindle
