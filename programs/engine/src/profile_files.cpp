/*
 * Reads interaction profiles from three kinds of JSON file (our own profile format, a game file
 * with an optional complement beside it, and a TikFinity export) and writes the first two back
 * out. A read goes through the bounded reader and parser, is sent by its format to one of three
 * readers, and each of these builds plain rows and hands them to normalise_rows. Only rows that
 * passed are then touched further: sounds are copied into the store, except for TikFinity rows,
 * which have none, and local webhooks are switched off. Both steps add to one ImportCounts, which
 * becomes the notes. Export runs the other way, copying sounds next to the file and naming them
 * relative to it, which is the form the import accepts. Failures travel as ready-to-show texts in
 * std::unexpected.
 */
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

// 100 MiB (104,857,600 bytes). The same bound holds for sounds coming in and going out, so a sound
// that export accepts is not too large for import.
constexpr std::uintmax_t kMaxImportedSoundBytes = 100u << 20;

// Works byte by byte; the lambda takes unsigned char because std::tolower is undefined for
// negative values, which plain char can give for bytes above 127.
std::string lower(std::string text) {
  std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Judges the name alone, in either case, so "Boom.MP3" passes. The bytes are judged separately by
// audio_header.
bool sound_extension(const fs::path& path) {
  const std::string ext = lower(path.extension().string());
  return ext == ".wav" || ext == ".mp3" || ext == ".ogg";
}

// Reads a whole regular file of at most `limit` bytes. The size is checked
// before reading and again while reading, so a file that grows meanwhile (or
// a device that never ends) is refused as well.
std::expected<std::string, std::string> read_fd_limited(int fd, std::size_t limit);

// O_NONBLOCK keeps the open from hanging on a named pipe without a writer; the pipe is then
// refused as not a regular file. A failed open needs no check here, since read_fd_limited takes a
// negative descriptor as unreadable.
std::expected<std::string, std::string> read_limited(const fs::path& path, std::size_t limit) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  return read_fd_limited(fd, limit);
}

// Reads an open file whole (and closes it): a regular file of at most `limit` bytes.
std::expected<std::string, std::string> read_fd_limited(int fd, std::size_t limit) {
  // Callers pass the result of an open straight in, so -1 is an expected input and there is
  // nothing to close.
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
  // Comes after the size check, so the reservation can never exceed `limit`, whatever size the
  // file claims.
  content.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      // A signal interrupted the read before any data came; trying again loses nothing.
      if (errno == EINTR) continue;
      ::close(fd);
      return Refused(std::string(texts::kErrFileUnreadable));
    }
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
    // A file of exactly `limit` bytes is accepted. Content can pass the limit by at most one
    // buffer before the read is refused.
    if (content.size() > limit) {
      ::close(fd);
      return Refused(std::string(texts::kErrFileTooLarge));
    }
  }
  ::close(fd);
  return content;
}

// Bounds both the size and the nesting depth before anything looks at the values. The top level
// must be an object, so callers can look up keys in the result straight away.
std::expected<json, std::string> read_json_file(const fs::path& path) {
  auto content = read_limited(path, kMaxProfileFileBytes);
  if (!content) return Refused(content.error());
  auto value = parse_json(*content, kMaxProfileFileDepth);
  if (!value || !value->is_object()) return Refused(std::string(texts::kErrFileFormat));
  return std::move(*value);
}

// A missing key and a value of another type both read as empty text, so callers test only for
// empty.
std::string text_of(const json& object, std::string_view key) {
  const json* value = member(object, key);
  return value && value->is_string() ? value->get<std::string>() : std::string();
}

// The wanted size serves as the read limit: a larger file is refused on its size without being
// read, and a smaller one simply compares unequal.
bool same_content(const fs::path& path, const std::string& content) {
  auto existing = read_limited(path, content.size());
  return existing && *existing == content;
}

// Writes a sound's bytes into `folder` under `name`, or "stem-2.ext"… when a
// different file already has that name. Never writes through a link. Answers
// where it now is.
std::optional<fs::path> store_sound(const std::string& content, const fs::path& name, const fs::path& folder) {
  // The error is not looked at here: if the folder could not be made, each open below fails and
  // the function ends with nullopt.
  std::error_code ec;
  fs::create_directories(folder, ec);
  const std::string stem = name.stem().string();
  const std::string ext = name.extension().string();
  for (int n = 1; n < 1000; ++n) {
    // For "boom.mp3" the names tried are "boom.mp3", "boom-2.mp3", "boom-3.mp3" and so on up to
    // "boom-999.mp3".
    const fs::path target = folder / (n == 1 ? stem + ext : stem + "-" + std::to_string(n) + ext);
    // symlink_status looks at the link itself, so a link counts as a taken name even when its
    // target is gone. A regular file with the same bytes is reused, which keeps repeated imports
    // of one sound from piling up copies.
    if (fs::exists(fs::symlink_status(target, ec))) {
      if (fs::is_regular_file(fs::symlink_status(target, ec)) && same_content(target, content)) return target;
      continue;
    }
    // O_EXCL makes the creation fail if something took the name after the check above, and the
    // loop then moves on to the next number instead of overwriting it.
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) continue;
    std::size_t done = 0;
    bool ok = true;
    // write may take only part of the data, so `done` advances by what was really written. A
    // result of 0 counts as failure, otherwise the loop might never end.
    while (ok && done < content.size()) {
      const ssize_t n_written = ::write(fd, content.data() + done, content.size() - done);
      if (n_written < 0 && errno == EINTR) continue;
      ok = n_written > 0;
      if (ok) done += static_cast<std::size_t>(n_written);
    }
    // Some file systems report a write error only on close, so its result counts too. The partial
    // file is then removed, so that it neither passes for the sound nor holds its name.
    if (::close(fd) != 0) ok = false;
    if (!ok) {
      ::unlink(target.c_str());
      return std::nullopt;
    }
    return target;
  }
  return std::nullopt;
}

// A sound file's bytes when it is an audio file of at most the sound bound.
std::optional<std::string> audio_content(std::expected<std::string, std::string> content) {
  // Takes the reader's result as it is and folds every reason for failure into nullopt: callers
  // only need to know whether there is a usable sound.
  if (!content || !audio_header(*content)) return std::nullopt;
  return std::move(*content);
}

// Opens `relative` inside `folder` one component at a time, refusing any
// link on the way: the file reached is really inside the folder.
int open_inside(const fs::path& folder, const fs::path& relative) {
  // The folder itself is opened normally, so links leading up to it are followed; only the
  // components below it are held to the no-link rule. The caller owns the descriptor returned, and
  // -1 means refused.
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return -1;
  std::vector<std::string> parts;
  for (const auto& part : relative) parts.push_back(part.string());
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const bool last = i + 1 == parts.size();
    // ".." would climb out of the folder without being a link, so O_NOFOLLOW alone would not stop
    // it.
    if (parts[i].empty() || parts[i] == "." || parts[i] == "..") {
      ::close(dir);
      return -1;
    }
    // Each part is resolved against the directory already held open, not against a path, so
    // renaming or replacing a parent meanwhile cannot lead elsewhere. The parent is closed whether
    // or not this succeeds, which leaves one descriptor open at a time.
    const int next = ::openat(dir, parts[i].c_str(),
                              O_NOFOLLOW | O_CLOEXEC | (last ? O_RDONLY | O_NONBLOCK : O_RDONLY | O_DIRECTORY));
    ::close(dir);
    if (next < 0) return -1;
    dir = next;
  }
  // With no parts, `dir` is still the folder itself, which is not a file to hand out.
  return parts.empty() ? (::close(dir), -1) : dir;
}

// Replaces each non-empty sound with what `change` answers; an empty answer leaves the row without
// a sound. Rows without a "sound" key do not gain one, because operator[] is reached only after
// contains.
void for_each_sound(json& rows, const std::function<std::string(const std::string&)>& change) {
  for (json& row : rows) {
    if (!row.is_object()) continue;
    json* sound = row.contains("sound") ? &row["sound"] : nullptr;
    if (sound && sound->is_string() && !sound->get_ref<const std::string&>().empty()) *sound = change(sound->get<std::string>());
  }
}

// What an import changed on its way in, for the notes of its review.
struct ImportCounts {
  // Counts rows, not distinct files: two rows naming the same refused sound add two.
  std::size_t sounds_dropped = 0;
  // Counts only webhooks that were on and have been switched off here; those already off are not
  // mentioned to the streamer.
  std::size_t local_webhooks = 0;
};

// A webhook of an imported file that calls this computer or its network
// could reach any service there: it comes in switched off, until the
// streamer has looked at its address and turns it on.
void switch_off_local_webhooks(json& rows, ImportCounts& counts) {
  // Expects rows from normalise_rows: "enabled" and "url" are read without checking that the
  // webhook is an object or the address a string.
  for (json& row : rows) {
    json* webhook = row.contains("webhook") ? &row["webhook"] : nullptr;
    if (!webhook || (*webhook)["enabled"] != true) continue;
    if (!webhook_url_local((*webhook)["url"].get<std::string>())) continue;
    (*webhook)["enabled"] = false;
    ++counts.local_webhooks;
  }
}

// Sounds named by an imported file come only from the file's own folder (an
// export names them relative to it): an audio file reached without any
// link, no larger than a sound effect may be, copied into our own folder.
// Anything else (another folder, a link, not audio) is dropped and counted.
void take_sounds(json& rows, const fs::path& file, const fs::path& store, std::size_t& dropped) {
  const fs::path folder = file.parent_path();
  std::map<std::string, std::string> done;
  for_each_sound(rows, [&](const std::string& sound) -> std::string {
    // Rows often share a sound, so each name is read and copied once and its outcome reused. An
    // empty outcome is remembered too, and still counts for every row that names it.
    if (auto found = done.find(sound); found != done.end()) {
      if (found->second.empty()) ++dropped;
      return found->second;
    }
    // Normalising first folds "a/../b.mp3" into "b.mp3" and leaves any remaining ".." of a
    // relative path at its front, which is why testing the first component below is enough.
    fs::path given = fs::path(sound).lexically_normal();
    // With the file in /home/u/pack, "/home/u/pack/s/a.mp3" becomes "s/a.mp3" and is kept, while
    // "/home/u/x.mp3" becomes "../x.mp3" and is dropped. If no relative form exists the result is
    // empty, which also counts as outside.
    if (given.is_absolute()) given = given.lexically_relative(folder);
    std::string kept;
    const bool inside = !given.empty() && !given.is_absolute() && *given.begin() != "..";
    if (inside && sound_extension(given)) {
      // The order matters: open_inside proves where the file lies, the same descriptor is then
      // read, so the file checked is the file copied, and only audio bytes reach the store.
      if (auto content = audio_content(read_fd_limited(open_inside(folder, given), kMaxImportedSoundBytes))) {
        if (auto copied = store_sound(*content, given.filename(), store)) kept = copied->string();
      }
    }
    if (kept.empty()) ++dropped;
    done.emplace(sound, kept);
    return kept;
  });
}

// Answers the refusal text when two rows carry the same overlay id, or nullopt. Missing and empty
// ids may repeat. It is run on rows straight from the file, hence the type checks.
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

// Control characters become spaces before trimming, so "\tBoss\n" gives "Boss". A name with
// nothing but spaces left gives the fallback, which is returned as it is.
std::string clean_name(std::string name, std::string_view fallback) {
  std::ranges::replace_if(name, [](unsigned char c) { return c < 32 || c == 127; }, ' ');
  const auto first = name.find_first_not_of(' ');
  if (first == std::string::npos) return std::string(fallback);
  name = name.substr(first, name.find_last_not_of(' ') - first + 1);
  // At most 80 characters, cut between characters.
  std::size_t count = 0;
  for (std::size_t i = 0; i < name.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a character, so only the others are counted. The cut
    // falls just before the first byte of the character that would exceed the limit, never inside
    // one.
    if ((static_cast<unsigned char>(name[i]) & 0xC0) != 0x80 && ++count > kMaxNameLength) return name.substr(0, i);
  }
  return name;
}

std::expected<ProfileFile, std::string> read_custom(json doc, const fs::path& path, const fs::path& store,
                                                    ImportCounts& counts) {
  json* rows = doc.contains("rows") ? &doc["rows"] : nullptr;
  if (!rows || !rows->is_array()) return Refused(std::string(texts::kErrFileFormat));
  InteractionProfile profile;
  // Only the TikFinity kind is taken over; any other value, the game kind included, becomes an
  // ordinary profile, since this format carries no game data.
  profile.kind = text_of(doc, "kind") == kKindTikfinity ? kKindTikfinity : "";
  profile.name = clean_name(text_of(doc, "name"), texts::kImportedProfileName);
  profile.overlay_id = text_of(doc, "overlayProfileId");
  if (rows->size() > kMaxRows) return Refused(texts::fill(texts::kErrTooManyRows, {std::to_string(kMaxRows)}));
  if (auto error = duplicate_overlay_ids(*rows)) return Refused(*error);
  auto checked = normalise_rows(*rows, profile);
  if (!checked) return Refused(checked.error());
  // Comes after every check that can refuse the file, so a refused import leaves no sounds behind
  // in the store.
  take_sounds(*checked, path, store, counts.sounds_dropped);
  switch_off_local_webhooks(*checked, counts);
  profile.rows = std::move(*checked);
  return profile;
}

std::expected<ProfileFile, std::string> read_game(const json& doc, const fs::path& path, const fs::path& store,
                                                  ImportCounts& counts) {
  // Shortens the refusals that need no value filled in.
  const auto refuse = [](std::string_view text) { return Refused(std::string(text)); };
  const json* game = member(doc, "game");
  GameFile out;
  out.game.name = clean_name(game ? text_of(*game, "name") : "", "");
  out.game.version = game ? text_of(*game, "version") : "";
  out.game.profile_id = game ? text_of(*game, "profileId") : "";
  // The empty fallback given to clean_name lets a missing or blank name show up here instead of
  // being replaced by a default.
  if (out.game.name.empty()) return refuse(texts::kGameNoName);
  if (out.game.version.size() > 64 || out.game.profile_id.size() > 128) return refuse(texts::kGameLongIdentity);
  // The profile id is optional in the file; without one the cleaned name stands in.
  if (out.game.profile_id.empty()) out.game.profile_id = out.game.name;
  const json* effects = member(doc, "effects");
  if (!effects) return refuse(texts::kGameNoEffects);
  // The code below indexes "name", "id" and "defaults" directly, so it must work on the checked
  // effects and not on the raw ones.
  auto checked_effects = check_game_effects(*effects);
  if (!checked_effects) return Refused(checked_effects.error());
  std::set<std::string> names;
  for (const json& effect : *checked_effects) {
    if (!names.insert(effect["name"].get<std::string>()).second) return Refused(std::string(texts::kErrFileDuplicateNames));
  }
  out.game.effects = std::move(*checked_effects);

  json rows = json::array();
  if (const json* complement = member(doc, "complement"); complement && !complement->is_null()) {
    // A value that is not text becomes an empty name and is refused by the next test. Absent or
    // null means there is no complement, and each effect then gets its default row.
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
    // Undoes the stored_row form that export writes.
    for (const json& row : *complement_rows) rows.push_back(expanded_row(row));
  }
  // Effects the complement does not mention start with the game's defaults,
  // after the other native rows.
  std::set<std::string> present;
  for (const json& row : rows) {
    const json* id = member(row, "nativeId");
    // A row that also has a "nativeRuleId" does not stand for the effect's own row, so an effect
    // with only such rows still gets its default one below.
    if (id && id->is_string() && !member(row, "nativeRuleId")) present.insert(id->get<std::string>());
  }
  // Points into `rows`, so the missing rows are gathered in a separate array: appending to `rows`
  // before the insert could invalidate it.
  const auto first_custom = std::ranges::find_if(rows, [](const json& row) { return !member(row, "nativeId"); });
  json missing = json::array();
  for (const json& effect : out.game.effects) {
    if (!present.contains(effect["id"].get<std::string>())) missing.push_back(native_row(effect, effect["defaults"]));
  }
  // With effects A, B, C and rows A, B, custom, the result is A, B, C, custom. Without any custom
  // row the iterator is the end, and the missing rows are simply appended.
  rows.insert(first_custom, missing.begin(), missing.end());

  // Only gives normalise_rows the kind and the game to check the rows against; it is dropped
  // afterwards, and the caller gets a GameFile.
  InteractionProfile probe;
  probe.kind = kKindGame;
  probe.game = out.game;
  auto checked = normalise_rows(rows, probe);
  if (!checked) return Refused(checked.error());
  take_sounds(*checked, path, store, counts.sounds_dropped);
  switch_off_local_webhooks(*checked, counts);
  out.rows = std::move(*checked);
  out.suggested_name = out.game.name;
  return out;
}

// TikFinity's export: its actions (each a webhook the game's receiver
// answers) and the events bound to them. Every binding becomes an enabled
// webhook row; an action bound to no event becomes a row that stays off
// until the streamer gives it an event.
std::expected<ProfileFile, std::string> read_tikfinity(const json& doc, ImportCounts& counts) {
  const json* actions = member(doc, "actions");
  const json* events = member(doc, "events");
  if (!actions || !actions->is_array() || (events && !events->is_array())) return Refused(std::string(texts::kErrFileFormat));
  // Holds pointers into `doc`, which outlives the map. Ids are keyed as text, so the number 12 and
  // the string "12" are the same action and count as duplicates when both appear.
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
  // An address that is too long or contains control characters is cleared, not cut, since a
  // shortened address would call something else. `bound` is false for actions without an event,
  // which keeps them off whatever their address.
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
    // A trigger not known below is kept as type "Other" with its lowercased name as the match, so
    // the binding is not lost.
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
      // An interval of 50 gives "50"; zero, anything above 1,000,000,000 or an unusable value
      // gives an empty text.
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
    // Makes one row for each binding: an action listed by two events gives two rows, and an event
    // with three known actions gives three. An id with no action behind it is skipped without
    // refusing the file.
    for (const json& id : *ids) {
      const auto found = by_id.find(id.is_string() ? id.get<std::string>() : id.dump());
      if (found == by_id.end()) continue;
      bound.insert(found->first);
      json webhook = webhook_of(*found->second, true);
      if (type == "NewGift") {
        const json* coins = member(event, "minCoins");
        const auto value = coins ? as_unsigned(*coins) : std::nullopt;
        // An out-of-range minimum falls back to 0, meaning no minimum, and is not clamped to the
        // bound.
        webhook["minCoins"] = value && *value <= 1'000'000'000 ? *value : 0;
      }
      rows.push_back(row_of(type, match, likes, std::move(webhook)));
    }
  }
  for (const json& action : *actions) {
    // The first loop has already refused actions without a usable id, so this lookup on a const
    // object finds its key. The text form must match the one used for `by_id`.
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
  switch_off_local_webhooks(*checked, counts);
  profile.rows = std::move(*checked);
  return profile;
}

}  // namespace

bool audio_header(std::string_view head) {
  // Reads past the end as 0, so an empty or one-byte input fails the frame test without a separate
  // length check.
  const auto at = [&](std::size_t i) { return i < head.size() ? static_cast<unsigned char>(head[i]) : 0u; };
  if (head.starts_with("RIFF") && head.size() >= 12 && head.substr(8, 4) == "WAVE") return true;
  if (head.starts_with("OggS") || head.starts_with("ID3")) return true;
  // A frame starts with eleven set bits: FF FB passes because FB & E0 is E0, while FF 7F gives 60
  // and fails.
  return at(0) == 0xFF && (at(1) & 0xE0) == 0xE0;  // an MPEG audio frame
}

// Reading already copies accepted sounds into `sound_store`, before the caller decides what to do
// with the result. `notes` may be null, and is added to only when the read succeeds.
std::expected<ProfileFile, std::string> read_profile_file(const fs::path& path, const fs::path& sound_store,
                                                          std::vector<std::string>* notes) {
  auto doc = read_json_file(path);
  if (!doc) return Refused(doc.error());
  const std::string format = text_of(*doc, "format");
  ImportCounts counts;
  // Starts as a refusal, so a file that matches no branch is answered as an unknown format.
  std::expected<ProfileFile, std::string> out = Refused(std::string(texts::kErrFileFormat));
  if (format == kProfileFormat) {
    out = read_custom(std::move(*doc), path, sound_store, counts);
  } else if (format == kGameFormat) {
    // TikFinity files are recognised by "app" only when they have no "format"; a file with an
    // unknown format is refused whatever its "app" says.
    out = read_game(*doc, path, sound_store, counts);
  } else if (format.empty() && lower(text_of(*doc, "app")) == "tikfinity") {
    out = read_tikfinity(*doc, counts);
  }
  if (out && notes && counts.sounds_dropped > 0) {
    notes->push_back(counts.sounds_dropped == 1
                         ? std::string(texts::kNoteSoundDropped)
                         : texts::fill(texts::kNoteSoundsDropped, {std::to_string(counts.sounds_dropped)}));
  }
  if (out && notes && counts.local_webhooks > 0) {
    notes->push_back(counts.local_webhooks == 1
                         ? std::string(texts::kNoteLocalWebhook)
                         : texts::fill(texts::kNoteLocalWebhooks, {std::to_string(counts.local_webhooks)}));
  }
  return out;
}

std::expected<json, std::string> export_profile_file(const InteractionProfile& profile, const fs::path& path) {
  const std::string stem = path.stem().string();
  // Exporting to "Pack.json" puts the sounds in "Pack.sons" beside it and, for a game, the rows in
  // "Pack.complement.json".
  const fs::path sound_folder_name = stem + ".sons";
  const fs::path sound_folder = path.parent_path() / sound_folder_name;
  // A copy, because the sound names are rewritten for the export while the profile keeps its own
  // paths.
  json rows = profile.rows;
  std::size_t copied = 0;
  std::map<std::string, std::string> done;
  std::optional<std::string> failure;
  for_each_sound(rows, [&](const std::string& sound) -> std::string {
    if (auto found = done.find(sound); found != done.end()) return found->second;
    // Only an audio file goes out, whatever a row names: a sound that is
    // gone, or that is not audio, is left out of the export.
    std::string written;
    if (auto content = audio_content(read_limited(sound, kMaxImportedSoundBytes))) {
      if (auto copy = store_sound(*content, fs::path(sound).filename(), sound_folder)) {
        // Uses the name store_sound settled on, which may be numbered: two different sounds both
        // called "boom.mp3" go out as "Pack.sons/boom.mp3" and "Pack.sons/boom-2.mp3".
        written = (sound_folder_name / copy->filename()).string();
        // Counts distinct sounds that are in the folder, including one already there with the same
        // bytes; rows sharing a sound add nothing.
        ++copied;
      } else {
        failure = texts::fill(texts::kErrExportSound, {fs::path(sound).filename().string()});
      }
    }
    done.emplace(sound, written);
    return written;
  });
  // Checked before any JSON is written, so a sound that could not be stored leaves no new profile
  // file naming it. Sounds already copied stay in the folder.
  if (failure) return Refused(*failure);

  json reply{{"path", path.string()}, {"sounds", copied}};
  if (profile.game) {
    const std::string complement_name = stem + ".complement.json";
    json complement_rows = json::array();
    for (const json& row : rows) complement_rows.push_back(stored_row(row));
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
    // The complement goes first and a failure skips the second write, so a new game file is never
    // written without the complement it names.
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
  // Left out when empty; read_custom reads a missing kind as an ordinary profile.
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
    // Starts again from the full base for each number, because a longer suffix needs more room. An
    // 80-character name keeps 76 characters for " (2)" and 75 for " (10)".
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
  // The path must be absolute, so it does not depend on the engine's working directory. A zero
  // byte is refused because system calls would stop at it and open a shorter path than the one
  // given.
  if (text.empty() || text.size() > kMaxPathLength || text.find('\0') != std::string::npos || text.front() != '/') {
    return Refused(std::string(texts::kErrPath));
  }
  return fs::path(text);
}

}  // namespace vey
