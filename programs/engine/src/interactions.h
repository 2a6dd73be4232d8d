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

// Rows of the stored file set aside when it was read, by profile.
struct SetAsideRows {
  std::string profile;
  std::optional<GameInfo> game;
  std::vector<json> rows;  // {"position", "reason", "row"}, as stored
  std::string first_reason;
};

Interactions default_interactions();
// Reads the stored file; rows a save would refuse are set aside in `aside`
// (when given), each on its own.
Interactions interactions_from_file(json file, std::vector<SetAsideRows>* aside = nullptr);
// The stored file: a game's definitions once per profile, its native rows
// holding only their settings and the streamer's additions.
json interactions_file_json(const Interactions& model);

// A row as the stored and complement files keep it: a native row without its
// effect's definition ({"nativeId", "nativeRuleId"?, "settings", "key",
// "hold", "sound", "volume", "overlay"?, "giftInfo"?}); a custom row as it is.
json stored_row(const json& row);
// The other way: a stored native row in the shape the rules read
// ({"game": {"settings"}}); any other row as it is.
json expanded_row(json row);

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

// True when `id` may identify a profile or a block in the interactions
// overlay: 1 to 80 characters, no control character.
bool overlay_id_ok(std::string_view id);

// One profile as a record of its own (used for backups and duplicates).
json profile_json(const InteractionProfile& profile);
std::optional<InteractionProfile> profile_from_json(json value, SetAsideRows* aside = nullptr);

}  // namespace vey
