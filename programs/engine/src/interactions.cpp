/*
 * Converts the interaction model to and from JSON: the stored file, a single profile's record and
 * the snapshot for the studio. Reading goes from interactions_from_file to profile_from_json,
 * which settles a profile's kind and game first, because repair_rows then checks the rows against
 * them. Writing reverses this, with stored_row stripping from native rows what the game's
 * definitions can supply again. Profiles are identified by name, so reading keeps names unique and
 * the selection is a name looked up on each use.
 */
#include "interactions.h"

#include <algorithm>
#include <set>

#include "interaction_rules.h"
#include "texts.h"

namespace vey {

namespace {

// Gives an empty string for a missing member and for one of another type, so callers handle both
// as "not set".
std::string text_member(const json& object, std::string_view key) {
  const json* value = member(object, key);
  return value && value->is_string() ? value->get<std::string>() : std::string();
}

// Rows are checked again when read: the file is ours, but a user may edit
// it, and the effects must never meet a row a save would have refused. A row
// that fails is set aside alone; the others stay as they were.
void repair_rows(InteractionProfile& profile, SetAsideRows* aside) {
  json rows = json::array();
  if (profile.rows.is_array()) {
    for (json& row : profile.rows) {
      json expanded = expanded_row(std::move(row));
      // A block identity the overlay cannot read (longer ones were once
      // accepted) is replaced: the row stays, its block gets a new identity.
      if (json* overlay = expanded.is_object() && expanded.contains("overlay") ? &expanded["overlay"] : nullptr;
          overlay && overlay->is_object() && overlay->contains("id") && (*overlay)["id"].is_string() &&
          !overlay_id_ok((*overlay)["id"].get<std::string>())) {
        (*overlay)["id"] = new_uuid();
      }
      rows.push_back(std::move(expanded));
    }
  }
  // Needs profile.kind and profile.game already set, since they decide which rows are allowed.
  std::vector<SetAsideRow> refused;
  profile.rows = normalise_stored_rows(rows, profile, refused);
  // Without `aside` the refused rows are simply not kept.
  if (!aside || refused.empty()) return;
  aside->profile = profile.name;
  aside->game = profile.game;
  aside->first_reason = refused.front().reason;
  for (auto& one : refused) {
    // Positions count from 0 in the rules and from 1 here, as in the refusal texts: the first row
    // is reported as 1.
    aside->rows.push_back(json{{"position", one.position + 1}, {"reason", one.reason}, {"row", std::move(one.row)}});
  }
}

}  // namespace

Interactions default_interactions() {
  Interactions out;
  out.selected = std::string(texts::kDefaultProfileName);
  // Values follow the field order of InteractionProfile: name, rows, kind, game, overlay identity.
  // The empty kind makes it a custom profile.
  out.profiles.push_back({out.selected, json::array(), "", std::nullopt, new_uuid()});
  return out;
}

json game_info_json(const GameInfo& game) {
  return json{{"name", game.name}, {"version", game.version}, {"profileId", game.profile_id}, {"effects", game.effects}};
}

// Requires a name and an array of effects; version and profile identity may be empty. The effects
// themselves are not checked here: profile_from_json does that with check_game_effects.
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

bool overlay_id_ok(std::string_view id) {
  // The length counts code points but the control test runs on bytes: 80 "é" take 160 bytes and
  // pass. Bytes are read as unsigned so that those of multi-byte characters, 128 and above, are
  // not taken for values below 32.
  return !id.empty() && utf8_length(id) <= kMaxOverlayIdLength &&
         std::ranges::none_of(id, [](unsigned char c) { return c < 32 || c == 127; });
}

json stored_row(const json& row) {
  const json* game = member(row, "game");
  const json* settings = game ? member(*game, "settings") : nullptr;
  if (!member(row, "nativeId") || !settings) return row;
  json out{{"nativeId", row["nativeId"]}, {"settings", *settings}};
  // A native row's member that is missing from this list is lost at the next save, so a new one
  // must be added here.
  for (const char* kept : {"nativeRuleId", "key", "hold", "sound", "volume", "overlay", "giftInfo"}) {
    if (const json* value = member(row, kept)) out[kept] = *value;
  }
  return out;
}

json expanded_row(json row) {
  // A row that already has "game" is left alone, so records with full rows and stored files can
  // both be read through here.
  if (!member(row, "nativeId") || !member(row, "settings") || member(row, "game")) return row;
  json settings = std::move(row["settings"]);
  row.erase("settings");
  row["game"] = json{{"settings", std::move(settings)}};
  return row;
}

json profile_json(const InteractionProfile& profile) {
  json out{{"name", profile.name}, {"rows", profile.rows}, {"overlayProfileId", profile.overlay_id}};
  if (!profile.kind.empty()) out["kind"] = profile.kind;
  if (profile.game) out["game"] = game_info_json(*profile.game);
  return out;
}

// Takes the record by value so that its rows can be moved out instead of copied. Only a missing,
// non-string or empty name makes it fail; other bad members fall back to defaults.
std::optional<InteractionProfile> profile_from_json(json item, SetAsideRows* aside) {
  const json* name = member(item, "name");
  if (!name || !name->is_string() || name->get_ref<const std::string&>().empty()) return std::nullopt;
  json* rows = item.contains("rows") ? &item["rows"] : nullptr;
  InteractionProfile profile;
  profile.name = name->get<std::string>();
  profile.rows = rows && rows->is_array() ? std::move(*rows) : json::array();
  profile.kind = text_member(item, "kind");
  if (profile.kind == kKindGame) {
    const json* game = member(item, "game");
    profile.game = game ? game_info_from_json(*game) : std::nullopt;
    if (profile.game) {
      auto effects = check_game_effects(profile.game->effects);
      if (effects) {
        profile.game->effects = std::move(*effects);
      } else {
        // Invalid definitions count as no game at all, which leads to the custom profile below.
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
  repair_rows(profile, aside);
  return profile;
}

Interactions interactions_from_file(json file, std::vector<SetAsideRows>* aside) {
  json* profiles = file.contains("profiles") ? &file["profiles"] : nullptr;
  // A file without a profile list gives the default profile, but an empty list is respected: a
  // user who deleted every profile finds none after a restart.
  if (!profiles || !profiles->is_array()) return default_interactions();
  Interactions out;
  std::set<std::string> names;
  std::set<std::string> overlay_ids;
  for (json& item : *profiles) {
    SetAsideRows refused;
    auto profile = profile_from_json(std::move(item), &refused);
    // The first profile of a name wins and later ones are skipped whole, since lookups by name
    // could not reach them.
    if (!profile || !names.insert(profile->name).second) continue;
    if (aside && !refused.rows.empty()) aside->push_back(std::move(refused));
    // Files written before profiles had an overlay identity get one now; it
    // is written back with the next save and never changes afterwards.
    if (!overlay_id_ok(profile->overlay_id) || !overlay_ids.insert(profile->overlay_id).second) {
      profile->overlay_id = new_uuid();
      // Recorded as well, so that later profiles are compared with the new identity too.
      overlay_ids.insert(profile->overlay_id);
    }
    out.profiles.push_back(std::move(*profile));
  }
  // The stored selection counts only if that profile was loaded. With "B" stored and only "A"
  // loaded, "A" is selected; with no profile the selection stays empty.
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
  for (const auto& profile : model.profiles) {
    json stored = profile_json(profile);
    if (profile.game) {
      json rows = json::array();
      // The effects' definitions are already in the profile's "game" member, so each row goes
      // without its own copy.
      for (const json& row : profile.rows) rows.push_back(stored_row(row));
      stored["rows"] = std::move(rows);
    }
    profiles.push_back(std::move(stored));
  }
  return json{{"enabled", model.enabled}, {"selected", model.selected}, {"region", model.region},
              {"profiles", std::move(profiles)}};
}

json interactions_snapshot_json(const Interactions& model) {
  json names = json::array();
  for (const auto& profile : model.profiles) names.push_back(profile.name);
  // "active" is a default that Engine::interactions_model overwrites when the effects supply that
  // member. "profiles" holds names only, and "rows" those of the selected profile.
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

// The pointer goes into the model's vector, so adding or deleting a profile may invalidate it.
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
  // Static, so that the reference returned when nothing is selected stays valid after the call.
  static const json kNoRows = json::array();
  const InteractionProfile* profile = selected_profile(model);
  return profile ? profile->rows : kNoRows;
}

}  // namespace vey
