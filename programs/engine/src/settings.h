#pragma once
// The live settings the studio edits, and engine-only values (the sign-in
// flow's two, the game link's port) that live in the same file but are never
// shown or changed by the pages.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "json_util.h"
#include "protocol.h"

namespace vey {

inline constexpr std::string_view kDefaultWsUrl = "ws://127.0.0.1:8080";
inline constexpr std::uint16_t kDefaultGameLinkPort = 47'823;

struct Settings {
  std::string username;
  std::string ws_url{kDefaultWsUrl};
  std::string api_url{VEY_DEFAULT_API_URL};
  std::string node_bin{"node"};
  bool use_api = true;
  bool start_node = false;
  bool auto_connect = true;
  // Engine-only: the host of TikTok's authorisation page and our client key.
  std::string sign_in_host{VEY_DEFAULT_SIGN_IN_HOST};
  std::string client_key{VEY_DEFAULT_CLIENT_KEY};
  // Engine-only: the loopback port a game's plug-in joins (0: any free port).
  std::uint16_t game_link_port = kDefaultGameLinkPort;

  bool operator==(const Settings&) const = default;
};

// The seven members the pages see.
json settings_json(const Settings& settings);
// What the settings file holds (the seven plus the engine-only values).
json settings_file_json(const Settings& settings);
// Reads the file; a member that is missing or fails its rule keeps its default.
Settings settings_from_file(const json& file);

// Applies the members of `patch` that name a setting, each checked by its
// rule; other members are ignored. The first failing rule refuses the whole
// patch, so a refused save changes nothing.
std::expected<Settings, Refusal> apply_settings_patch(const Settings& current, const json& patch);

// Single rules, shared with the operations that take one of these values.
std::expected<std::string, Refusal> normalise_username(const json& value);
std::expected<std::string, Refusal> normalise_ws_url(const json& value);
std::expected<std::string, Refusal> normalise_api_url(const json& value);

}  // namespace vey
