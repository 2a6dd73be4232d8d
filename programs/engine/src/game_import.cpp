/*
 * Holds parsed game files under fresh identities and turns one into a profile: alone, joined with
 * a custom profile's rows, or as the update of an existing profile. The update walks the target's
 * rows once, lets Reviewer move native rows to the new effects while it gathers warnings and
 * counts, and then passes the whole list through normalise_rows, as the merge does. The
 * UpdateReview it returns carries a text signature of the target, which same_state can compare
 * later. None of these functions changes the target profile itself.
 */
#include "game_import.h"

#include <algorithm>
#include <map>

#include "atomic_file.h"
#include "interaction_rules.h"
#include "interaction_texts.h"
#include "texts.h"

namespace vey {

namespace fs = std::filesystem;

// The oldest import sits at the front, so with 8 held the front one goes before the ninth is
// stored. The returned reference points into the vector: the next add or remove may move the
// elements and leave it dangling.
PendingImport& GameImports::add(GameFile file) {
  if (pending_.size() >= kMaxPendingImports) pending_.erase(pending_.begin());
  pending_.push_back(PendingImport{new_uuid(), std::move(file), std::nullopt});
  return pending_.back();
}

// Returns a pointer into pending_, good only until the next add or remove, or nullptr for an
// identity that was removed or pushed out by newer imports.
PendingImport* GameImports::find(const std::string& id) {
  for (auto& pending : pending_) {
    if (pending.id == id) return &pending;
  }
  return nullptr;
}

// An unknown identity removes nothing and is no error, so removing the same import twice does no
// harm.
void GameImports::remove(const std::string& id) {
  std::erase_if(pending_, [&](const PendingImport& pending) { return pending.id == id; });
}

// Profiles of the same game, matched by the game's name whatever their version, are candidates for
// an update; profiles without a game are candidates for a merge. A profile of another game appears
// in neither list.
json import_preview_json(const PendingImport& pending, const Interactions& model) {
  json game_profiles = json::array();
  json custom_profiles = json::array();
  for (const auto& profile : model.profiles) {
    if (profile.game) {
      if (profile.game->name == pending.file.game.name) {
        game_profiles.push_back(json{{"name", profile.name}, {"gameVersion", profile.game->version}});
      }
    } else {
      custom_profiles.push_back(json{{"name", profile.name}, {"actionCount", profile.rows.size()}});
    }
  }
  return json{{"kind", "game"},
              {"importId", pending.id},
              {"gameName", pending.file.game.name},
              {"gameVersion", pending.file.game.version},
              {"suggestedName", pending.file.suggested_name},
              {"gameProfiles", std::move(game_profiles)},
              {"customProfiles", std::move(custom_profiles)}};
}

// Copies the file's rows as they are, without running normalise_rows. The overlay identity is new
// for each call, so two profiles made from one file do not share it.
InteractionProfile new_game_profile(const GameFile& file, std::string name) {
  InteractionProfile profile;
  profile.name = std::move(name);
  profile.kind = kKindGame;
  profile.game = file.game;
  profile.rows = file.rows;
  profile.overlay_id = new_uuid();
  return profile;
}

// The base profile is built first because normalise_rows takes the game and its row limits from
// it. Positions in a refusal count through the joined list: with 3 game rows, a fault in the
// custom profile's first row is reported as row 4.
std::expected<InteractionProfile, std::string> merged_game_profile(const GameFile& file, const InteractionProfile& custom,
                                                                   std::string name) {
  InteractionProfile profile = new_game_profile(file, std::move(name));
  json rows = file.rows;
  for (const json& row : custom.rows) rows.push_back(row);
  auto checked = normalise_rows(rows, profile);
  if (!checked) return std::unexpected(checked.error());
  profile.rows = std::move(*checked);
  return profile;
}

namespace {

struct Counts {
  std::size_t retained_actions = 0, added_actions = 0, removed_actions = 0, custom_actions = 0, retained_rules = 0,
              reset_values = 0, disabled_actions = 0, removed_rules = 0;
};

// The result points into game.effects, so the GameInfo must outlive it. nullptr means the game
// version has no such effect.
const json* effect_of(const GameInfo& game, const json& id) {
  for (const json& effect : game.effects) {
    if (effect["id"] == id) return &effect;
  }
  return nullptr;
}

const json* parameter_of(const json& parameters, const std::string& id) {
  for (const json& parameter : parameters) {
    if (parameter["id"] == id) return &parameter;
  }
  return nullptr;
}

// An option with an empty event list is offered for every event. The member is read without a
// test, so the options must have the shape check_game_effects gives them.
bool offered(const json& option, const std::string& event) {
  const json& events = option["allowedEvents"];
  return events.empty() || std::ranges::find(events, json(event)) != events.end();
}

class Reviewer {
 public:
  std::vector<json> warnings;
  Counts counts;

  // Warnings past kMaxReviewWarnings are dropped, while the counters are raised separately by the
  // callers and stay exact even when the list is cut short.
  void warn(json warning) {
    if (warnings.size() < kMaxReviewWarnings) warnings.push_back(std::move(warning));
  }

  // The row moved to the new definition of its effect.
  json adapt(const json& old_row, const json& effect) {
    // The settings are edited in a copy; old_row stays intact because its old values and labels
    // are still needed for the warnings below.
    const json& old_game = old_row["game"];
    const json& old_settings = old_game["settings"];
    const std::string action = old_game["name"].get<std::string>();
    json settings = old_settings;
    bool incompatible = false;
    json& trigger = settings["trigger"];
    const json& allowed = effect["allowedEvents"];
    // An event the new effect no longer accepts gives way to the effect's default one. The old
    // value is copied first, since trigger is a reference into the settings being overwritten.
    if (std::ranges::find(allowed, trigger["eventType"]) == allowed.end()) {
      const json before = trigger["eventType"];
      trigger["eventType"] = effect["defaults"]["trigger"]["eventType"];
      warn(json{{"action", action}, {"field", texts::kReviewFieldEvent}, {"reason", "event"}, {"before", before}, {"after", trigger["eventType"]}});
      ++counts.reset_values;
      incompatible = true;
    }
    // Read after the possible reset, because which choice options are offered depends on the event
    // the row ends up with.
    const std::string event = trigger["eventType"].get<std::string>();

    // Old values by parameter id. Each one the new effect still knows is erased in the loop, so
    // what is left afterwards belongs to removed parameters.
    std::map<std::string, json> old_values;
    for (const json& value : old_settings["parameters"]) old_values[value["id"].get<std::string>()] = value;
    json parameters = json::array();
    for (const json& parameter : effect["parameters"]) {
      const std::string id = parameter["id"].get<std::string>();
      const json* fallback = nullptr;
      for (const json& value : effect["defaults"]["parameters"]) {
        if (value["id"] == id) fallback = &value;
      }
      // Starts from the effect's default and is replaced by the old value only if that still fits.
      json value = fallback ? *fallback : json{{"id", id}};
      if (parameter["type"] == "choice") {
        // The default may not be offered for this event: the first option that is.
        const std::string wanted = value.value("stringValue", "");
        bool ok = false;
        std::string first;
        for (const json& option : parameter["options"]) {
          if (!offered(option, event)) continue;
          if (first.empty()) first = option["value"].get<std::string>();
          if (option["value"] == wanted) ok = true;
        }
        // With no option offered for the event, this stores an empty string, the one value
        // settings_of accepts in that case.
        value["stringValue"] = ok ? wanted : first;
      }
      const auto old = old_values.find(id);
      if (old != old_values.end()) {
        bool keep = false;
        if (parameter["type"] == "integer") {
          const json* v = member(old->second, "intValue");
          // Both bounds are inclusive. An old 50 against a new range of 1 to 20 is not kept: the
          // default takes its place, with 50 as "before" in the warning.
          keep = v && v->is_number_integer() && *v >= parameter["minimum"] && *v <= parameter["maximum"];
        } else {
          const json* v = member(old->second, "stringValue");
          // The option must still exist and also be offered for the row's event, so a change of
          // event alone can reset a choice.
          keep = v && v->is_string() && std::ranges::any_of(parameter["options"], [&](const json& option) {
                   return option["value"] == *v && offered(option, event);
                 });
        }
        if (keep) {
          value = old->second;
        } else {
          const char* member_name = parameter["type"] == "integer" ? "intValue" : "stringValue";
          json warning{{"action", action}, {"field", parameter["label"]}, {"reason", "parameter"}};
          if (old->second.contains(member_name)) warning["before"] = old->second[member_name];
          if (value.contains(member_name)) warning["after"] = value[member_name];
          warn(std::move(warning));
          ++counts.reset_values;
          incompatible = true;
        }
        old_values.erase(old);
      }
      parameters.push_back(std::move(value));
    }
    // A parameter the game dropped is only reported. It neither raises reset_values nor marks the
    // row incompatible, so the action stays switched on.
    for (const auto& [id, value] : old_values) {
      const json* old_parameter = parameter_of(old_game["parameters"], id);
      json warning{{"action", action}, {"reason", "removed_parameter"}};
      if (old_parameter) warning["field"] = (*old_parameter)["label"];
      if (value.contains("intValue")) warning["before"] = value["intValue"];
      if (value.contains("stringValue")) warning["before"] = value["stringValue"];
      warn(std::move(warning));
    }
    settings["parameters"] = std::move(parameters);
    // A row whose event or parameter was reset is switched off, so it does not act on values the
    // streamer did not choose. Several resets in one row count as one disabled action, and a row
    // that was already off is not counted.
    if (incompatible && settings["enabled"] == true) {
      settings["enabled"] = false;
      ++counts.disabled_actions;
    }
    // Checks the edited settings as a whole, including trigger members not looked at above; if
    // they are refused, the row gets the effect's defaults.
    auto checked = check_native_settings(effect, settings);
    json row = native_row(effect, checked ? *checked : effect["defaults"]);
    // native_row starts with blank user members, so the streamer's own are copied back. Keeping
    // nativeRuleId matters most: without it a rule would count as the effect's own row and clash
    // with that as a duplicate.
    for (const char* kept : {"key", "hold", "sound", "volume", "overlay", "giftInfo", "nativeRuleId"}) {
      if (old_row.contains(kept)) row[kept] = old_row[kept];
    }
    return row;
  }
};

// Covers whatever profile_json writes, so a change to any of those members makes an earlier review
// stale.
std::string signature(const InteractionProfile& profile) { return dump_json(profile_json(profile)); }

}  // namespace

std::expected<UpdateReview, std::string> review_update(const InteractionProfile& target, const GameFile& file,
                                                       fs::path backup_dir) {
  Reviewer reviewer;
  const GameInfo& game = file.game;
  json rows = json::array();
  // Index just past the last retained own row, rules not counted. For own, custom, own, custom it
  // ends at 3, which puts new effects before the last custom row; with no own row retained it
  // stays 0 and they go first.
  std::size_t after_natives = 0;  // where the game's new effects go
  // Filled by own rows only. An effect present in the target merely through a rule still gets its
  // own row from the file, which normalise_rows requires for each effect.
  std::map<std::string, bool> kept_effects;
  for (const json& row : target.rows) {
    const json* native = member(row, "nativeId");
    if (!native) {
      ++reviewer.counts.custom_actions;
      rows.push_back(row);
      continue;
    }
    const bool rule = row.contains("nativeRuleId");
    const json* effect = effect_of(game, *native);
    const std::string action = row["game"]["name"].get<std::string>();
    if (!effect) {
      if (rule) {
        ++reviewer.counts.removed_rules;
        reviewer.warn(json{{"action", action}, {"reason", "removed_rule"}});
      } else {
        ++reviewer.counts.removed_actions;
        reviewer.warn(json{{"action", action}, {"reason", "removed_action"}});
      }
      continue;
    }
    rows.push_back(reviewer.adapt(row, *effect));
    if (rule) {
      ++reviewer.counts.retained_rules;
    } else {
      ++reviewer.counts.retained_actions;
      kept_effects[native->get<std::string>()] = true;
      after_natives = rows.size();
    }
  }
  // Effects new in this version, with the file's settings, after the game's
  // other interactions.
  json added = json::array();
  for (const json& row : file.rows) {
    const json* native = member(row, "nativeId");
    if (native && !row.contains("nativeRuleId") && !kept_effects.contains(native->get<std::string>())) {
      added.push_back(row);
      ++reviewer.counts.added_actions;
    }
  }
  // One insertion of the whole batch keeps the new effects in the file's order.
  rows.insert(rows.begin() + static_cast<std::ptrdiff_t>(after_natives), added.begin(), added.end());

  UpdateReview review;
  review.id = new_uuid();
  review.target = target.name;
  review.target_state = signature(target);
  review.backup_dir = std::move(backup_dir);
  // Starts as a copy of the target, so name and overlay identity survive. The new game must be set
  // before normalise_rows, which checks the rows against result.game.
  review.result = target;
  review.result.kind = kKindGame;
  review.result.game = game;
  auto checked = normalise_rows(rows, review.result);
  if (!checked) return std::unexpected(texts::fill(texts::kErrUpdateRefused, {checked.error()}));
  review.result.rows = std::move(*checked);

  const Counts& c = reviewer.counts;
  review.reply = json{{"reviewId", review.id},
                      {"oldVersion", target.game ? target.game->version : ""},
                      {"newVersion", game.version},
                      {"oldProfileId", target.game ? target.game->profile_id : ""},
                      {"newProfileId", game.profile_id},
                      {"retainedActions", c.retained_actions},
                      {"addedActions", c.added_actions},
                      {"removedActions", c.removed_actions},
                      {"customActions", c.custom_actions},
                      {"retainedRules", c.retained_rules},
                      {"resetValues", c.reset_values},
                      {"disabledActions", c.disabled_actions},
                      {"removedRules", c.removed_rules},
                      {"warnings", reviewer.warnings},
                      {"backupRoot", review.backup_dir.string()}};
  return review;
}

// The review holds only the target's signature text, so the old profile is passed in and must not
// have been replaced yet. An existing folder is accepted; false means that the folder or the file
// could not be written. Invalid UTF-8 is replaced, where a strict dump would throw.
bool write_update_backup(const UpdateReview& review, const InteractionProfile& target) {
  std::error_code ec;
  fs::create_directories(review.backup_dir, ec);
  if (ec) return false;
  return write_file_atomic(review.backup_dir / "profile.json", profile_json(target).dump(2, ' ', false, json::error_handler_t::replace))
      .has_value();
}

bool same_state(const UpdateReview& review, const InteractionProfile& target) {
  return review.target == target.name && review.target_state == signature(target);
}

}  // namespace vey
