#pragma once
// Interaction profiles: named lists of rows the studio edits. The engine
// keeps every profile and shows the selected one's rows in its snapshot.
// Rows are kept as the JSON the studio edits, after the checks of
// interaction_rules.h; the members around them (kind, game, overlay identity)
// are the engine's own.
#include <optional>
#include <string>
#include <vector>

#include "json_util.h"

namespace vey {

// The game a game profile drives: its name and version as the game file
// gives them, the identity of the profile model ("profileId" in the file) and
// the definitions of its native effects, each {"id", "name", "description",
// "allowedEvents", "parameters", "defaults"}.
struct GameInfo {
  std::string name;
  std::string version;
  std::string profile_id;
  json effects = json::array();
};

inline constexpr const char* kKindGame = "game";
inline constexpr const char* kKindTikfinity = "tikfinity";

struct InteractionProfile {
  std::string name;
  json rows = json::array();
  std::string kind;               // "", "game" or "tikfinity"
  std::optional<GameInfo> game;   // present exactly when kind is "game"
  std::string overlay_id;         // stable identity for the interactions overlay
};

struct Interactions {
  bool enabled = true;
  std::string selected;  // empty when there is no profile
  std::string region;
  std::vector<InteractionProfile> profiles;
};

Interactions default_interactions();
Interactions interactions_from_file(const json& file);
json interactions_file_json(const Interactions& model);

// The InteractionsModel the studio reads, without the members the effects
// add ("active", "gameSync").
json interactions_snapshot_json(const Interactions& model);

InteractionProfile* find_profile(Interactions& model, std::string_view name);
const InteractionProfile* find_profile(const Interactions& model, std::string_view name);
const InteractionProfile* selected_profile(const Interactions& model);

// The selected profile's rows; an empty array when none is selected.
const json& selected_rows(const Interactions& model);

json game_info_json(const GameInfo& game);
std::optional<GameInfo> game_info_from_json(const json& value);

// One profile as a record of its own (used for backups and duplicates).
json profile_json(const InteractionProfile& profile);
std::optional<InteractionProfile> profile_from_json(const json& value);

}  // namespace vey
