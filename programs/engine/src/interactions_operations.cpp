// The operations of the interactions page: profiles and their rows, profile
// files and game imports, sounds, the gift catalogue and the list of overlay
// profiles. Each runs with the engine's mutex held, so two windows that save
// at once are served one after the other: the last valid save wins, and a
// refused one changes nothing.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>

#include "atomic_file.h"
#include "clock.h"
#include "engine.h"
#include "gift_catalog.h"
#include "interaction_rules.h"
#include "interaction_texts.h"
#include "overlays/gifts_pictures.h"
#include "profile_files.h"
#include "texts.h"

namespace vey {

namespace fs = std::filesystem;

namespace {

Refusal invalid(std::string text) { return Refusal{"INVALID_DATA", std::move(text)}; }
Refusal refused(std::string text) { return Refusal{"INTERACTIONS_REFUSED", std::move(text)}; }

std::string text_of(const json& data, std::string_view key) {
  const json* value = member(data, key);
  return value && value->is_string() ? value->get<std::string>() : std::string();
}

std::vector<std::string> names_of(const Interactions& model) {
  std::vector<std::string> names;
  for (const auto& profile : model.profiles) names.push_back(profile.name);
  return names;
}

// A backup folder name that sorts by time and never repeats.
std::string backup_folder_name() {
  const std::time_t now = static_cast<std::time_t>(now_epoch_seconds());
  std::tm utc{};
  gmtime_r(&now, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &utc);
  return std::string(stamp) + "-" + new_uuid().substr(0, 8);
}

// One row's block for the interactions overlay: its name (the effect's, the
// webhook's, the match, else its position), the block's text and tone, and
// what triggers it, with the catalogue's pictures of its gifts.
json overlay_item(const json& row, const json& overlay, std::size_t index) {
  const json* game = member(row, "game");
  const json* webhook = member(row, "webhook");
  std::string name;
  if (game) name = (*game)["name"].get<std::string>();
  if (name.empty() && webhook) name = (*webhook)["name"].get<std::string>();
  if (name.empty()) name = row["match"].get<std::string>();
  if (name.empty()) name = texts::fill(texts::kOverlayActionName, {std::to_string(index + 1)});
  const std::string label = overlay["label"].get<std::string>();
  const std::string event = row["type"].get<std::string>();
  json item{{"id", overlay["id"]},   {"name", name},   {"enabled", overlay["enabled"]},
            {"text", label.empty() ? name : label}, {"tone", overlay["tone"]}, {"event", event}};
  json gift_names = json::array();
  if (game) {
    const json& trigger = (*game)["settings"]["trigger"];
    if (event == "NewLikes") item["trigger"] = trigger["likesEvery"];
    if (event == "NewGift" && trigger["giftMatch"] == "names") gift_names = trigger["giftNames"];
  } else {
    if (event == "NewLikes" && !row["likesEvery"].get<std::string>().empty()) {
      item["trigger"] = std::stoull(row["likesEvery"].get<std::string>());
    }
    if (event == "NewGift" && !row["match"].get<std::string>().empty()) gift_names.push_back(row["match"]);
  }
  json gifts = json::array();
  for (const json& gift_name : gift_names) {
    const json* hint = member(row, "giftInfo");
    if (hint && (*hint)["name"] == gift_name) {
      gifts.push_back(json{{"name", gift_name}, {"image", (*hint)["image"]}});
    } else if (auto gift = catalog_gift_named(gift_name.get<std::string>())) {
      gifts.push_back(json{{"name", (*gift)["name"]}, {"image", (*gift)["image"]}});
    }
  }
  item["giftNames"] = std::move(gift_names);
  item["gifts"] = std::move(gifts);
  return item;
}

// "data:image/<png|jpeg|webp|gif>;base64," and base64 characters: a picture
// the page may draw, never a script or a remote address.
bool is_raster_data_url(std::string_view url) {
  std::string_view rest;
  for (std::string_view prefix : {"data:image/png;base64,", "data:image/jpeg;base64,", "data:image/webp;base64,",
                                  "data:image/gif;base64,"}) {
    if (url.starts_with(prefix)) rest = url.substr(prefix.size());
  }
  if (rest.empty()) return false;
  return std::ranges::all_of(rest, [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' || c == '=';
  });
}

}  // namespace

json Engine::interactions_model() const {
  json model = interactions_snapshot_json(interactions_);
  const json members = interaction_effect_members();
  if (members.is_object()) {
    for (auto it = members.begin(); it != members.end(); ++it) model[it.key()] = it.value();
  }
  return model;
}

Engine::Result Engine::interactions_stored(bool rows_changed) {
  save(kInteractionsFile, interactions_file_json(interactions_));
  if (rows_changed) interactions_changed();
  changed();
  return interactions_model();
}

void Engine::add_profile(InteractionProfile profile) {
  // An overlay identity already used by another profile (a file imported
  // twice) is replaced: each profile keeps its own overlay project.
  // One the overlay could not read (a file's own) is replaced as well.
  for (const auto& other : interactions_.profiles) {
    if (!overlay_id_ok(profile.overlay_id) || other.overlay_id == profile.overlay_id) {
      profile.overlay_id = new_uuid();
      break;
    }
  }
  if (!overlay_id_ok(profile.overlay_id)) profile.overlay_id = new_uuid();
  interactions_.selected = profile.name;
  interactions_.profiles.push_back(std::move(profile));
}

void Engine::keep_set_aside_rows(const std::vector<SetAsideRows>& aside) {
  const fs::path folder = options_.config_dir / "backups" / "interactions" / (backup_folder_name() + "-set-aside");
  json profiles = json::array();
  for (const auto& one : aside) {
    json profile{{"name", one.profile}, {"rows", one.rows}};
    if (one.game) profile["game"] = game_info_json(*one.game);
    profiles.push_back(std::move(profile));
  }
  std::error_code ec;
  fs::create_directories(folder, ec);
  const fs::path file = folder / "rows.json";
  const bool kept = !ec && write_file_atomic(file, dump_json(json{{"profiles", std::move(profiles)}})).has_value();
  for (const auto& one : aside) {
    log(texts::fill(kept ? texts::kLogRowsSetAside : texts::kLogRowsSetAsideLost,
                    {one.profile, std::to_string(one.rows.size()), file.string(), one.first_reason}));
  }
}

Engine::Result Engine::op_interactions(const json& data) {
  const std::string action = text_of(data, "action");
  if (action == "test" || action == "stop" || action == "game_sync" || action == "game_target") {
    return interaction_effect_action(action, data);
  }
  Interactions& model = interactions_;
  InteractionProfile* current = find_profile(model, model.selected);

  if (action == "select") {
    const json* name = member(data, "name");
    if (!name || !name->is_string()) return std::unexpected(invalid(std::string(texts::kErrInvalidData)));
    if (!find_profile(model, name->get<std::string>())) {
      return std::unexpected(refused(texts::fill(texts::kErrProfileMissing, {name->get<std::string>()})));
    }
    const bool moved = model.selected != name->get<std::string>();
    model.selected = name->get<std::string>();
    return interactions_stored(moved);
  }
  if (action == "enable") {
    const json* enabled = member(data, "enabled");
    if (!enabled || !enabled->is_boolean()) return std::unexpected(invalid(std::string(texts::kErrEnabledFlag)));
    const bool moved = model.enabled != enabled->get<bool>();
    model.enabled = enabled->get<bool>();
    return interactions_stored(moved);
  }
  if (action == "create" || action == "duplicate") {
    if (action == "duplicate" && !current) return std::unexpected(refused(std::string(texts::kErrNoProfileSelected)));
    auto name = check_profile_name(member(data, "name") ? data["name"] : json(), names_of(model));
    if (!name) return std::unexpected(refused(name.error()));
    InteractionProfile profile = action == "duplicate" ? *current : InteractionProfile{};
    profile.name = *name;
    profile.overlay_id = new_uuid();  // the copy gets an overlay project of its own
    add_profile(std::move(profile));
    return interactions_stored(true);
  }
  if (action == "rename") {
    if (!current) return std::unexpected(refused(std::string(texts::kErrNoProfileSelected)));
    auto name = check_profile_name(member(data, "name") ? data["name"] : json(), names_of(model), current->name);
    if (!name) return std::unexpected(refused(name.error()));
    current->name = *name;
    model.selected = *name;
    return interactions_stored(true);
  }
  if (action == "delete") {
    if (!current) return std::unexpected(refused(std::string(texts::kErrNoProfileSelected)));
    const auto at = current - model.profiles.data();
    model.profiles.erase(model.profiles.begin() + at);
    // The profile that took its place, else the one before it, else none.
    if (model.profiles.empty()) {
      model.selected.clear();
    } else {
      model.selected = model.profiles[std::min<std::size_t>(static_cast<std::size_t>(at), model.profiles.size() - 1)].name;
    }
    return interactions_stored(true);
  }
  if (action == "save") {
    const json* profile_name = member(data, "profile");
    const json* rows = member(data, "rows");
    if (!profile_name || !profile_name->is_string() || !rows) {
      return std::unexpected(invalid(std::string(texts::kErrInvalidData)));
    }
    // The page sends the profile its rows belong to: rows edited for a
    // profile that is no longer shown must not land in another one.
    const std::string& name = profile_name->get_ref<const std::string&>();
    InteractionProfile* target = find_profile(model, name);
    if (!target) return std::unexpected(refused(texts::fill(texts::kErrSaveMissing, {name})));
    if (target != current) return std::unexpected(refused(texts::fill(texts::kErrSaveNotSelected, {name})));
    auto checked = normalise_rows(*rows, *target);
    if (!checked) return std::unexpected(refused(checked.error()));
    const bool moved = *checked != target->rows;
    target->rows = std::move(*checked);
    return interactions_stored(moved);
  }
  return std::unexpected(invalid(std::string(texts::kErrInteractionAction)));
}

Engine::Result Engine::op_gift_catalog(const json& data) {
  const json* region = member(data, "region");
  if (const json* refresh = member(data, "refresh"); refresh && !refresh->is_boolean() && !refresh->is_null()) {
    return std::unexpected(invalid(std::string(texts::kErrRefreshFlag)));
  }
  auto catalog = gift_catalog_json(region ? *region : json());
  if (!catalog) return std::unexpected(invalid(catalog.error()));
  // The model records the region last asked for: the page shows its gifts
  // once the model reports it.
  if (interactions_.region != (*catalog)["region"]) {
    interactions_.region = (*catalog)["region"].get<std::string>();
    save(kInteractionsFile, interactions_file_json(interactions_));
    changed();
  }
  return std::move(*catalog);
}

bool Engine::profiles_name_gift_picture(const std::string& url) const {
  for (const auto& profile : interactions_.profiles) {
    for (std::size_t i = 0; i < profile.rows.size(); ++i) {
      const json& row = profile.rows[i];
      const json* overlay = member(row, "overlay");
      if (!overlay) continue;
      // Held in a local: a range over a member of the temporary would outlive it.
      const json item = overlay_item(row, *overlay, i);
      for (const json& gift : item["gifts"]) {
        if (gift["image"] == url) return true;
      }
    }
  }
  return false;
}

Engine::Result Engine::op_gift_overlay(const json& data) {
  const std::string action = text_of(data, "action");
  if (action == "image") {
    // Only a picture the profiles themselves name is answered: a data URL
    // as it is, an address on the live platform's media servers fetched here
    // (never by the page). The page never makes the engine fetch anything else.
    const json* url = member(data, "url");
    if (!url || !url->is_string()) return std::unexpected(invalid(std::string(texts::kErrInvalidData)));
    const std::string& wanted = url->get_ref<const std::string&>();
    if (!wanted.empty() && profiles_name_gift_picture(wanted)) {
      if (is_raster_data_url(wanted)) return json{{"image", wanted}};
      if (!gift_pictures_) gift_pictures_ = std::make_unique<overlays::GiftPictures>();
      if (auto picture = gift_pictures_->picture(wanted)) return json{{"image", std::move(*picture)}};
    }
    return std::unexpected(refused(std::string(texts::kErrGiftImage)));
  }
  if (action != "profiles") {
    return std::unexpected(invalid(std::string(texts::kErrGiftOverlayAction)));
  }
  json profiles = json::array();
  for (const auto& profile : interactions_.profiles) {
    json items = json::array();
    for (std::size_t i = 0; i < profile.rows.size(); ++i) {
      const json& row = profile.rows[i];
      if (const json* overlay = member(row, "overlay")) items.push_back(overlay_item(row, *overlay, i));
    }
    profiles.push_back(json{{"id", profile.overlay_id}, {"name", profile.name}, {"items", std::move(items)}});
  }
  return json{{"profiles", std::move(profiles)}};
}

Engine::Result Engine::op_interaction_sound(const json& data) {
  auto path = path_from_request(data);
  if (!path) return std::unexpected(invalid(path.error()));
  std::string ext = path->extension().string();
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (ext != ".wav" && ext != ".mp3" && ext != ".ogg") return std::unexpected(refused(std::string(texts::kErrSoundType)));
  std::error_code ec;
  FILE* file = fs::is_regular_file(*path, ec) ? std::fopen(path->c_str(), "rb") : nullptr;
  if (!file) return std::unexpected(refused(std::string(texts::kErrSoundFile)));
  std::fclose(file);
  return json(path->string());
}

Engine::Result Engine::op_interaction_export(const json& data) {
  auto path = path_from_request(data);
  if (!path) return std::unexpected(invalid(path.error()));
  const InteractionProfile* profile = selected_profile(interactions_);
  if (!profile) return std::unexpected(refused(std::string(texts::kErrNoProfileSelected)));
  auto written = export_profile_file(*profile, *path);
  if (!written) return std::unexpected(refused(written.error()));
  return std::move(*written);
}

Engine::Result Engine::op_interaction_import_preview(const json& data) {
  auto path = path_from_request(data);
  if (!path) return std::unexpected(invalid(path.error()));
  std::vector<std::string> notes;
  auto file = read_profile_file(*path, options_.config_dir / "sounds", &notes);
  if (!file) return std::unexpected(refused(file.error()));
  // What the import changed on its way in is said in the journal, and in
  // the review of a game profile.
  for (const auto& note : notes) log(note);
  if (auto* game = std::get_if<GameFile>(&*file)) {
    PendingImport& pending = game_imports_.add(std::move(*game));
    json preview = import_preview_json(pending, interactions_);
    if (!notes.empty()) preview["notes"] = notes;
    return preview;
  }
  // A custom or webhook profile needs no choice: it is added and selected.
  InteractionProfile profile = std::get<InteractionProfile>(std::move(*file));
  profile.name = free_profile_name(profile.name, interactions_);
  add_profile(std::move(profile));
  return interactions_stored(true);
}

Engine::Result Engine::op_interaction_import_update_preview(const json& data) {
  PendingImport* pending = game_imports_.find(text_of(data, "importId"));
  if (!pending) return std::unexpected(refused(std::string(texts::kErrImportMissing)));
  const InteractionProfile* target = find_profile(interactions_, text_of(data, "target"));
  if (!target || !target->game || target->game->name != pending->file.game.name) {
    return std::unexpected(refused(std::string(texts::kErrUpdateTarget)));
  }
  auto review = review_update(*target, pending->file, options_.config_dir / "backups" / "interactions" / backup_folder_name());
  if (!review) {
    pending->review.reset();
    return std::unexpected(refused(review.error()));
  }
  pending->review = std::move(*review);
  return pending->review->reply;
}

Engine::Result Engine::op_interaction_import_commit(const json& data) {
  const std::string import_id = text_of(data, "importId");
  PendingImport* pending = game_imports_.find(import_id);
  if (!pending) return std::unexpected(refused(std::string(texts::kErrImportMissing)));
  const std::string mode = text_of(data, "mode");
  const std::string target_name = text_of(data, "target");
  InteractionProfile* target = find_profile(interactions_, target_name);

  if (mode == "new") {
    auto name = check_profile_name(member(data, "name") ? data["name"] : json(), names_of(interactions_));
    if (!name) return std::unexpected(refused(name.error()));
    add_profile(new_game_profile(pending->file, *name));
  } else if (mode == "merge") {
    if (!target || target->game) return std::unexpected(refused(std::string(texts::kErrMergeTarget)));
    // The name field is not shown for a merge: a usable name is taken, else
    // one is made from the game's and the profile's names.
    auto name = check_profile_name(member(data, "name") ? data["name"] : json(), names_of(interactions_));
    const std::string merged_name =
        name ? *name : free_profile_name(texts::fill(texts::kMergedName, {pending->file.game.name, target->name}), interactions_);
    auto merged = merged_game_profile(pending->file, *target, merged_name);
    if (!merged) return std::unexpected(refused(merged.error()));
    add_profile(std::move(*merged));
  } else if (mode == "update") {
    if (!target || !target->game || target->game->name != pending->file.game.name) {
      return std::unexpected(refused(std::string(texts::kErrUpdateTarget)));
    }
    const json* review_id = member(data, "reviewId");
    if (!review_id || !pending->review || *review_id != pending->review->id) {
      return std::unexpected(refused(std::string(texts::kErrReviewMissing)));
    }
    if (!same_state(*pending->review, *target)) {
      pending->review.reset();
      return std::unexpected(refused(std::string(texts::kErrReviewStale)));
    }
    // The replaced version is on disk before anything changes.
    if (!write_update_backup(*pending->review, *target)) return std::unexpected(refused(std::string(texts::kErrBackupFailed)));
    *target = pending->review->result;
    interactions_.selected = target->name;
  } else {
    return std::unexpected(invalid(std::string(texts::kErrImportMode)));
  }
  game_imports_.remove(import_id);
  return interactions_stored(true);
}

Engine::Result Engine::op_interaction_import_cancel(const json& data) {
  // Releasing an import that is already gone is not an error: the dialog
  // only wants it gone.
  game_imports_.remove(text_of(data, "importId"));
  return json::object();
}

}  // namespace vey
