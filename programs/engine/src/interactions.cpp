#include "interactions.h"

#include <set>

#include "interaction_rules.h"
#include "texts.h"

namespace vey {

namespace {

std::string text_member(const json& object, std::string_view key) {
  const json* value = member(object, key);
  return value && value->is_string() ? value->get<std::string>() : std::string();
}

// Rows are checked again when read: the file is ours, but a user may edit
// it, and the effects must never meet a row a save would have refused. When
// the whole list fails, the rows that pass alone are kept (the game's own
// interactions with their defaults).
void repair_rows(InteractionProfile& profile) {
  auto checked = normalise_rows(profile.rows, profile);
  if (checked) {
    profile.rows = std::move(*checked);
    return;
  }
  json kept = json::array();
  if (profile.game) {
    for (const json& effect : profile.game->effects) kept.push_back(native_row(effect, effect["defaults"]));
  }
  const InteractionProfile custom;
  for (const json& row : profile.rows) {
    if (member(row, "nativeId")) continue;
    if (auto one = normalise_rows(json::array({row}), custom)) kept.push_back((*one)[0]);
  }
  auto again = normalise_rows(kept, profile);
  profile.rows = again ? std::move(*again) : json::array();
}

}  // namespace

Interactions default_interactions() {
  Interactions out;
  out.selected = std::string(texts::kDefaultProfileName);
  out.profiles.push_back({out.selected, json::array(), "", std::nullopt, new_uuid()});
  return out;
}

json game_info_json(const GameInfo& game) {
  return json{{"name", game.name}, {"version", game.version}, {"profileId", game.profile_id}, {"effects", game.effects}};
}

std::optional<GameInfo> game_info_from_json(const json& value) {
  const json* effects = member(value, "effects");
  if (!value.is_object() || !effects || !effects->is_array()) return std::nullopt;
  GameInfo out;
  out.name = text_member(value, "name");
  out.version = text_member(value, "version");
  out.profile_id = text_member(value, "profileId");
  out.effects = *effects;
  if (out.name.empty()) return std::nullopt;
  return out;
}

json profile_json(const InteractionProfile& profile) {
  json out{{"name", profile.name}, {"rows", profile.rows}, {"overlayProfileId", profile.overlay_id}};
  if (!profile.kind.empty()) out["kind"] = profile.kind;
  if (profile.game) out["game"] = game_info_json(*profile.game);
  return out;
}

std::optional<InteractionProfile> profile_from_json(const json& item) {
  const json* name = member(item, "name");
  if (!name || !name->is_string() || name->get_ref<const std::string&>().empty()) return std::nullopt;
  const json* rows = member(item, "rows");
  InteractionProfile profile;
  profile.name = name->get<std::string>();
  profile.rows = rows && rows->is_array() ? *rows : json::array();
  profile.kind = text_member(item, "kind");
  if (profile.kind == kKindGame) {
    const json* game = member(item, "game");
    profile.game = game ? game_info_from_json(*game) : std::nullopt;
    if (profile.game) {
      auto effects = check_game_effects(profile.game->effects);
      if (effects) {
        profile.game->effects = std::move(*effects);
      } else {
        profile.game.reset();
      }
    }
    // A game profile without its game cannot check its native rows: it is
    // kept, but as a custom profile of its custom rows.
    if (!profile.game) {
      profile.kind.clear();
      json custom = json::array();
      for (const json& row : profile.rows) {
        if (!member(row, "nativeId")) custom.push_back(row);
      }
      profile.rows = std::move(custom);
    }
  } else if (profile.kind != kKindTikfinity) {
    profile.kind.clear();
  }
  profile.overlay_id = text_member(item, "overlayProfileId");
  repair_rows(profile);
  return profile;
}

Interactions interactions_from_file(const json& file) {
  const json* profiles = member(file, "profiles");
  if (!profiles || !profiles->is_array()) return default_interactions();
  Interactions out;
  std::set<std::string> names;
  std::set<std::string> overlay_ids;
  for (const json& item : *profiles) {
    auto profile = profile_from_json(item);
    if (!profile || !names.insert(profile->name).second) continue;
    // Files written before profiles had an overlay identity get one now; it
    // is written back with the next save and never changes afterwards.
    if (profile->overlay_id.empty() || !overlay_ids.insert(profile->overlay_id).second) {
      profile->overlay_id = new_uuid();
      overlay_ids.insert(profile->overlay_id);
    }
    out.profiles.push_back(std::move(*profile));
  }
  const json* selected = member(file, "selected");
  if (selected && selected->is_string() && names.contains(selected->get<std::string>())) {
    out.selected = selected->get<std::string>();
  } else if (!out.profiles.empty()) {
    out.selected = out.profiles.front().name;
  }
  if (const json* enabled = member(file, "enabled"); enabled && enabled->is_boolean()) out.enabled = enabled->get<bool>();
  if (const json* region = member(file, "region"); region && region->is_string()) out.region = region->get<std::string>();
  return out;
}

json interactions_file_json(const Interactions& model) {
  json profiles = json::array();
  for (const auto& profile : model.profiles) profiles.push_back(profile_json(profile));
  return json{{"enabled", model.enabled}, {"selected", model.selected}, {"region", model.region},
              {"profiles", std::move(profiles)}};
}

json interactions_snapshot_json(const Interactions& model) {
  json names = json::array();
  for (const auto& profile : model.profiles) names.push_back(profile.name);
  json out{{"enabled", model.enabled}, {"active", false},   {"selected", model.selected},
           {"profiles", std::move(names)}, {"rows", selected_rows(model)}, {"region", model.region}};
  if (const InteractionProfile* profile = selected_profile(model)) {
    out["overlayProfileId"] = profile->overlay_id;
    if (!profile->kind.empty()) out["profileKind"] = profile->kind;
    if (profile->game) {
      out["gameProfile"] = json{{"gameName", profile->game->name}, {"gameVersion", profile->game->version}};
    }
  }
  return out;
}

InteractionProfile* find_profile(Interactions& model, std::string_view name) {
  for (auto& profile : model.profiles) {
    if (profile.name == name) return &profile;
  }
  return nullptr;
}

const InteractionProfile* find_profile(const Interactions& model, std::string_view name) {
  for (const auto& profile : model.profiles) {
    if (profile.name == name) return &profile;
  }
  return nullptr;
}

const InteractionProfile* selected_profile(const Interactions& model) {
  if (model.selected.empty()) return nullptr;
  return find_profile(model, model.selected);
}

const json& selected_rows(const Interactions& model) {
  static const json kNoRows = json::array();
  const InteractionProfile* profile = selected_profile(model);
  return profile ? profile->rows : kNoRows;
}

}  // namespace vey
