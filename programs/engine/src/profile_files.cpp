#include "profile_files.h"

#include <algorithm>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "atomic_file.h"
#include "interaction_rules.h"
#include "interaction_texts.h"
#include "texts.h"

namespace vey {

namespace fs = std::filesystem;

namespace {

using Refused = std::unexpected<std::string>;

constexpr std::uintmax_t kMaxImportedSoundBytes = 100u << 20;

std::string lower(std::string text) {
  std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

bool sound_extension(const fs::path& path) {
  const std::string ext = lower(path.extension().string());
  return ext == ".wav" || ext == ".mp3" || ext == ".ogg";
}

// Reads a whole regular file of at most `limit` bytes. The size is checked
// before reading and again while reading, so a file that grows meanwhile (or
// a device that never ends) is refused as well.
std::expected<std::string, std::string> read_limited(const fs::path& path, std::size_t limit) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return Refused(std::string(texts::kErrFileUnreadable));
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return Refused(std::string(texts::kErrFileUnreadable));
  }
  if (static_cast<std::uint64_t>(info.st_size) > limit) {
    ::close(fd);
    return Refused(std::string(texts::kErrFileTooLarge));
  }
  std::string content;
  content.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return Refused(std::string(texts::kErrFileUnreadable));
    }
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
    if (content.size() > limit) {
      ::close(fd);
      return Refused(std::string(texts::kErrFileTooLarge));
    }
  }
  ::close(fd);
  return content;
}

std::expected<json, std::string> read_json_file(const fs::path& path) {
  auto content = read_limited(path, kMaxProfileFileBytes);
  if (!content) return Refused(content.error());
  auto value = parse_json(*content, kMaxProfileFileDepth);
  if (!value || !value->is_object()) return Refused(std::string(texts::kErrFileFormat));
  return std::move(*value);
}

std::string text_of(const json& object, std::string_view key) {
  const json* value = member(object, key);
  return value && value->is_string() ? value->get<std::string>() : std::string();
}

bool same_bytes(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  if (fs::file_size(a, ec) != fs::file_size(b, ec) || ec) return false;
  std::ifstream left(a, std::ios::binary);
  std::ifstream right(b, std::ios::binary);
  return std::equal(std::istreambuf_iterator<char>(left), std::istreambuf_iterator<char>(),
                    std::istreambuf_iterator<char>(right), std::istreambuf_iterator<char>());
}

// Copies a sound into `folder` under its own name, or "name-2.ext"… when a
// different file already has that name. Answers where it now is.
std::optional<fs::path> copy_sound(const fs::path& source, const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  const std::string stem = source.stem().string();
  const std::string ext = source.extension().string();
  for (int n = 1; n < 1000; ++n) {
    const fs::path target = folder / (n == 1 ? stem + ext : stem + "-" + std::to_string(n) + ext);
    if (fs::exists(target, ec)) {
      if (same_bytes(source, target)) return target;
      continue;
    }
    if (!fs::copy_file(source, target, ec) || ec) return std::nullopt;
    return target;
  }
  return std::nullopt;
}

void for_each_sound(json& rows, const std::function<std::string(const std::string&)>& change) {
  for (json& row : rows) {
    if (!row.is_object()) continue;
    json* sound = row.contains("sound") ? &row["sound"] : nullptr;
    if (sound && sound->is_string() && !sound->get_ref<const std::string&>().empty()) *sound = change(sound->get<std::string>());
  }
}

// Sounds named relative to the file (how an export names them) are copied
// into our own folder; a path that leaves the file's folder, or that is not
// a sound, is dropped rather than followed.
void take_sounds(json& rows, const fs::path& file, const fs::path& store) {
  for_each_sound(rows, [&](const std::string& sound) -> std::string {
    const fs::path given(sound);
    if (given.is_absolute()) return sound;
    for (const auto& part : given) {
      if (part == "..") return "";
    }
    const fs::path source = file.parent_path() / given;
    std::error_code ec;
    if (!sound_extension(source) || !fs::is_regular_file(source, ec)) return "";
    // No sound effect is that long: a bigger file is not copied into our folder.
    if (fs::file_size(source, ec) > kMaxImportedSoundBytes || ec) return "";
    const auto copied = copy_sound(source, store);
    return copied ? copied->string() : "";
  });
}

std::optional<std::string> duplicate_overlay_ids(const json& rows) {
  std::set<std::string> ids;
  for (const json& row : rows) {
    const json* overlay = member(row, "overlay");
    const json* id = overlay ? member(*overlay, "id") : nullptr;
    if (id && id->is_string() && !id->get_ref<const std::string&>().empty() && !ids.insert(id->get<std::string>()).second) {
      return std::string(texts::kErrFileDuplicateIds);
    }
  }
  return std::nullopt;
}

std::string clean_name(std::string name, std::string_view fallback) {
  std::ranges::replace_if(name, [](unsigned char c) { return c < 32 || c == 127; }, ' ');
  const auto first = name.find_first_not_of(' ');
  if (first == std::string::npos) return std::string(fallback);
  name = name.substr(first, name.find_last_not_of(' ') - first + 1);
  // At most 80 characters, cut between characters.
  std::size_t count = 0;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if ((static_cast<unsigned char>(name[i]) & 0xC0) != 0x80 && ++count > kMaxNameLength) return name.substr(0, i);
  }
  return name;
}

std::expected<ProfileFile, std::string> read_custom(json doc, const fs::path& path, const fs::path& store) {
  json* rows = doc.contains("rows") ? &doc["rows"] : nullptr;
  if (!rows || !rows->is_array()) return Refused(std::string(texts::kErrFileFormat));
  InteractionProfile profile;
  profile.kind = text_of(doc, "kind") == kKindTikfinity ? kKindTikfinity : "";
  profile.name = clean_name(text_of(doc, "name"), texts::kImportedProfileName);
  profile.overlay_id = text_of(doc, "overlayProfileId");
  if (rows->size() > kMaxRows) return Refused(texts::fill(texts::kErrTooManyRows, {std::to_string(kMaxRows)}));
  if (auto error = duplicate_overlay_ids(*rows)) return Refused(*error);
  auto checked = normalise_rows(*rows, profile);
  if (!checked) return Refused(checked.error());
  take_sounds(*checked, path, store);
  profile.rows = std::move(*checked);
  return profile;
}

// A native row as the complement file keeps it: its settings and the
// streamer's own additions; the definition comes from the game file.
json reduced_native_row(const json& row) {
  json out{{"nativeId", row["nativeId"]},
           {"settings", row["game"]["settings"]},
           {"key", row["key"]},
           {"hold", row["hold"]},
           {"sound", row["sound"]},
           {"volume", row["volume"]}};
  for (const char* optional : {"nativeRuleId", "overlay", "giftInfo"}) {
    if (row.contains(optional)) out[optional] = row[optional];
  }
  return out;
}

json expanded_native_row(const json& row) {
  json out = row;
  if (row.is_object() && row.contains("settings")) {
    out["game"] = json{{"settings", row["settings"]}};
    out.erase("settings");
  }
  return out;
}

std::expected<ProfileFile, std::string> read_game(const json& doc, const fs::path& path, const fs::path& store) {
  const auto refuse = [](std::string_view text) { return Refused(std::string(text)); };
  const json* game = member(doc, "game");
  GameFile out;
  out.game.name = clean_name(game ? text_of(*game, "name") : "", "");
  out.game.version = game ? text_of(*game, "version") : "";
  out.game.profile_id = game ? text_of(*game, "profileId") : "";
  if (out.game.name.empty()) return refuse(texts::kGameNoName);
  if (out.game.version.size() > 64 || out.game.profile_id.size() > 128) return refuse(texts::kGameLongIdentity);
  if (out.game.profile_id.empty()) out.game.profile_id = out.game.name;
  const json* effects = member(doc, "effects");
  if (!effects) return refuse(texts::kGameNoEffects);
  auto checked_effects = check_game_effects(*effects);
  if (!checked_effects) return Refused(checked_effects.error());
  std::set<std::string> names;
  for (const json& effect : *checked_effects) {
    if (!names.insert(effect["name"].get<std::string>()).second) return Refused(std::string(texts::kErrFileDuplicateNames));
  }
  out.game.effects = std::move(*checked_effects);

  json rows = json::array();
  if (const json* complement = member(doc, "complement"); complement && !complement->is_null()) {
    const std::string name = complement->is_string() ? complement->get<std::string>() : "";
    // Only a file beside the game file, never a path elsewhere.
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
      return refuse(texts::kGameComplementName);
    }
    const fs::path complement_path = path.parent_path() / name;
    std::error_code ec;
    if (!fs::exists(complement_path, ec)) return Refused(texts::fill(texts::kErrComplementMissing, {name}));
    auto complement_doc = read_json_file(complement_path);
    if (!complement_doc) return Refused(complement_doc.error());
    const json* complement_rows = member(*complement_doc, "rows");
    if (text_of(*complement_doc, "format") != kComplementFormat || !complement_rows || !complement_rows->is_array()) {
      return Refused(std::string(texts::kErrFileFormat));
    }
    if (complement_rows->size() > kMaxGameRows) {
      return Refused(texts::fill(texts::kErrTooManyRows, {std::to_string(kMaxGameRows)}));
    }
    if (auto error = duplicate_overlay_ids(*complement_rows)) return Refused(*error);
    for (const json& row : *complement_rows) rows.push_back(member(row, "nativeId") ? expanded_native_row(row) : row);
  }
  // Effects the complement does not mention start with the game's defaults,
  // after the other native rows.
  std::set<std::string> present;
  for (const json& row : rows) {
    const json* id = member(row, "nativeId");
    if (id && id->is_string() && !member(row, "nativeRuleId")) present.insert(id->get<std::string>());
  }
  const auto first_custom = std::ranges::find_if(rows, [](const json& row) { return !member(row, "nativeId"); });
  json missing = json::array();
  for (const json& effect : out.game.effects) {
    if (!present.contains(effect["id"].get<std::string>())) missing.push_back(native_row(effect, effect["defaults"]));
  }
  rows.insert(first_custom, missing.begin(), missing.end());

  InteractionProfile probe;
  probe.kind = kKindGame;
  probe.game = out.game;
  auto checked = normalise_rows(rows, probe);
  if (!checked) return Refused(checked.error());
  take_sounds(*checked, path, store);
  out.rows = std::move(*checked);
  out.suggested_name = out.game.name;
  return out;
}

// TikFinity's export: its actions (each a webhook the game's receiver
// answers) and the events bound to them. Every binding becomes an enabled
// webhook row; an action bound to no event becomes a row that stays off
// until the streamer gives it an event.
std::expected<ProfileFile, std::string> read_tikfinity(const json& doc) {
  const json* actions = member(doc, "actions");
  const json* events = member(doc, "events");
  if (!actions || !actions->is_array() || (events && !events->is_array())) return Refused(std::string(texts::kErrFileFormat));
  std::map<std::string, const json*> by_id;
  for (const json& action : *actions) {
    const json* id = member(action, "id");
    if (!id || !(id->is_string() || id->is_number_integer())) return Refused(std::string(texts::kErrFileFormat));
    if (!by_id.emplace(id->is_string() ? id->get<std::string>() : id->dump(), &action).second) {
      return Refused(std::string(texts::kErrFileDuplicateIds));
    }
  }
  if (actions->size() > kMaxRows || (events && events->size() > kMaxRows)) {
    return Refused(texts::fill(texts::kErrTooManyRows, {std::to_string(kMaxRows)}));
  }
  const auto webhook_of = [](const json& action, bool bound) {
    std::string url = text_of(action, "webhookUrl");
    std::string name = clean_name(text_of(action, "name"), "Webhook");
    if (utf8_length(name) > kMaxWebhookName) name = name.substr(0, kMaxWebhookName);
    if (utf8_length(url) > kMaxWebhookUrl || std::ranges::any_of(url, [](unsigned char c) { return c < 32; })) url.clear();
    return json{{"url", url}, {"name", name}, {"enabled", bound && webhook_url_ok(url)}, {"minCoins", 0}};
  };
  const auto row_of = [](std::string type, std::string match, std::string likes, json webhook) {
    return json{{"type", std::move(type)}, {"match", std::move(match)}, {"likesEvery", std::move(likes)},
                {"key", ""},             {"hold", 0},                  {"sound", ""},
                {"volume", 1},           {"webhook", std::move(webhook)}};
  };
  json rows = json::array();
  std::set<std::string> bound;
  for (const json& event : events ? *events : json::array()) {
    const std::string trigger = lower(text_of(event, "trigger"));
    const json* ids = member(event, "actionIds");
    if (!ids || !ids->is_array()) return Refused(std::string(texts::kErrFileFormat));
    std::string type = "Other";
    std::string match = trigger;
    std::string likes;
    if (trigger == "gift") {
      type = "NewGift";
      match = text_of(event, "giftName");
    } else if (trigger == "likes") {
      type = "NewLikes";
      match.clear();
      const json* every = member(event, "likesEvery");
      const auto value = every ? as_unsigned(*every) : std::nullopt;
      likes = value && *value >= 1 && *value <= 1'000'000'000 ? std::to_string(*value) : "";
    } else if (trigger == "follow") {
      type = "NewFollow";
      match.clear();
    } else if (trigger == "share") {
      type = "NewShare";
      match.clear();
    } else if (trigger == "join") {
      type = "NewJoin";
      match.clear();
    } else if (trigger == "chat") {
      type = "NewChat";
      match = text_of(event, "contains");
    }
    match = clean_name(match, "");
    for (const json& id : *ids) {
      const auto found = by_id.find(id.is_string() ? id.get<std::string>() : id.dump());
      if (found == by_id.end()) continue;
      bound.insert(found->first);
      json webhook = webhook_of(*found->second, true);
      if (type == "NewGift") {
        const json* coins = member(event, "minCoins");
        const auto value = coins ? as_unsigned(*coins) : std::nullopt;
        webhook["minCoins"] = value && *value <= 1'000'000'000 ? *value : 0;
      }
      rows.push_back(row_of(type, match, likes, std::move(webhook)));
    }
  }
  for (const json& action : *actions) {
    const json& id = action["id"];
    if (!bound.contains(id.is_string() ? id.get<std::string>() : id.dump())) {
      rows.push_back(row_of("NewGift", "", "", webhook_of(action, false)));
    }
  }
  InteractionProfile profile;
  profile.kind = kKindTikfinity;
  profile.name = clean_name(text_of(doc, "profileName"), texts::kImportedTikfinityName);
  auto checked = normalise_rows(rows, profile);
  if (!checked) return Refused(checked.error());
  profile.rows = std::move(*checked);
  return profile;
}

}  // namespace

std::expected<ProfileFile, std::string> read_profile_file(const fs::path& path, const fs::path& sound_store) {
  auto doc = read_json_file(path);
  if (!doc) return Refused(doc.error());
  const std::string format = text_of(*doc, "format");
  if (format == kProfileFormat) return read_custom(std::move(*doc), path, sound_store);
  if (format == kGameFormat) return read_game(*doc, path, sound_store);
  if (format.empty() && lower(text_of(*doc, "app")) == "tikfinity") return read_tikfinity(*doc);
  return Refused(std::string(texts::kErrFileFormat));
}

std::expected<json, std::string> export_profile_file(const InteractionProfile& profile, const fs::path& path) {
  const std::string stem = path.stem().string();
  const fs::path sound_folder_name = stem + ".sons";
  const fs::path sound_folder = path.parent_path() / sound_folder_name;
  json rows = profile.rows;
  std::size_t copied = 0;
  std::map<std::string, std::string> done;
  std::optional<std::string> failure;
  for_each_sound(rows, [&](const std::string& sound) -> std::string {
    if (auto found = done.find(sound); found != done.end()) return found->second;
    std::error_code ec;
    std::string written = sound;  // a sound that is gone keeps its old path
    if (fs::is_regular_file(sound, ec)) {
      if (auto copy = copy_sound(sound, sound_folder)) {
        written = (sound_folder_name / copy->filename()).string();
        ++copied;
      } else {
        failure = texts::fill(texts::kErrExportSound, {fs::path(sound).filename().string()});
      }
    }
    done.emplace(sound, written);
    return written;
  });
  if (failure) return Refused(*failure);

  json reply{{"path", path.string()}, {"sounds", copied}};
  if (profile.game) {
    const std::string complement_name = stem + ".complement.json";
    json complement_rows = json::array();
    for (const json& row : rows) complement_rows.push_back(row.contains("nativeId") ? reduced_native_row(row) : row);
    const json complement{{"format", kComplementFormat},
                          {"version", 1},
                          {"overlayProfileId", profile.overlay_id},
                          {"rows", std::move(complement_rows)}};
    const json game{{"format", kGameFormat},
                    {"version", 1},
                    {"name", profile.name},
                    {"game", {{"name", profile.game->name}, {"version", profile.game->version}, {"profileId", profile.game->profile_id}}},
                    {"effects", profile.game->effects},
                    {"complement", complement_name}};
    const fs::path complement_path = path.parent_path() / complement_name;
    if (!write_file_atomic(complement_path, dump_json(complement)) || !write_file_atomic(path, dump_json(game))) {
      return Refused(std::string(texts::kErrExportWrite));
    }
    reply["complement"] = complement_path.string();
    return reply;
  }
  json doc{{"format", kProfileFormat},
           {"version", 1},
           {"name", profile.name},
           {"overlayProfileId", profile.overlay_id},
           {"rows", std::move(rows)}};
  if (!profile.kind.empty()) doc["kind"] = profile.kind;
  if (!write_file_atomic(path, dump_json(doc))) return Refused(std::string(texts::kErrExportWrite));
  return reply;
}

std::string free_profile_name(std::string_view wanted, const Interactions& model) {
  const std::string base = clean_name(std::string(wanted), texts::kImportedProfileName);
  if (!find_profile(model, base)) return base;
  for (std::size_t n = 2;; ++n) {
    const std::string suffix = " (" + std::to_string(n) + ")";
    // Cut the base so that the numbered name still fits in 80 characters.
    std::string head = base;
    while (!head.empty() && utf8_length(head) + utf8_length(suffix) > kMaxNameLength) {
      // Drop the last character whole: its continuation bytes, then its first byte.
      while (!head.empty() && (static_cast<unsigned char>(head.back()) & 0xC0) == 0x80) head.pop_back();
      if (!head.empty()) head.pop_back();
    }
    const std::string candidate = texts::fill(texts::kNameWithNumber, {head, std::to_string(n)});
    if (!find_profile(model, candidate)) return candidate;
  }
}

std::expected<fs::path, std::string> path_from_request(const json& data) {
  const json* path = member(data, "path");
  if (!path || !path->is_string()) return Refused(std::string(texts::kErrPath));
  const std::string& text = path->get_ref<const std::string&>();
  if (text.empty() || text.size() > kMaxPathLength || text.find('\0') != std::string::npos || text.front() != '/') {
    return Refused(std::string(texts::kErrPath));
  }
  return fs::path(text);
}

}  // namespace vey
