#pragma once
// Where the selected game profile stands with the running game: which game
// windows joined the game link, which one is the target, and whether it has
// applied the profile's configuration. Pure state: the engine feeds it the
// link's news and sends what it asks to send. Its `model()` is the
// interactions model's "gameSync".
//
// A window is compatible when its game name equals the profile's (without
// regard to case) and, when the profile names a version, its version too.
// The target is the window the streamer chose; while none is chosen (or the
// chosen one has gone) and exactly one compatible window is open, that one.
// Each change of target or of the configuration, and each "game_sync",
// sends the configuration again under a new revision; only the answer to
// the latest revision counts.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "json_util.h"

namespace vey::effects {

struct GameProfile {
  std::string profile;
  std::string game_name;
  std::string game_version;
  json effects = json::array();  // the native rows' settings, as sent to the game
};

struct GameWindow {
  std::string instance_id;
  std::string game_name;
  std::string game_version;
};

class GameSync {
 public:
  void set_profile(std::optional<GameProfile> profile);
  void set_link_error(std::string text);  // empty: the listener works
  void joined(const GameWindow& window);
  void left(const std::string& instance_id);
  bool choose(const std::string& instance_id);  // false for a window not open
  void resend();
  // The game's answer to a configuration.
  void answered(const std::string& instance_id, std::uint64_t revision, bool applied, std::string message);

  // The configuration to send now, once: (instance, message).
  std::optional<std::pair<std::string, json>> take_outgoing();
  // The window effects go to.
  std::optional<std::string> target() const;
  bool game_profile() const { return profile_.has_value(); }
  // "gameSync" of the model; null without a game profile.
  json model() const;

 private:
  bool compatible(const GameWindow& window) const;
  void update();

  enum class Phase { Idle, Sending, Applied, Refused };
  std::optional<GameProfile> profile_;
  std::vector<GameWindow> windows_;
  std::string chosen_;
  std::string link_error_;
  std::string sent_to_;
  std::string sent_effects_;
  std::uint64_t revision_ = 0;
  Phase phase_ = Phase::Idle;
  std::string refusal_;
  bool resend_ = false;
  std::optional<std::pair<std::string, json>> outgoing_;
};

}  // namespace vey::effects
