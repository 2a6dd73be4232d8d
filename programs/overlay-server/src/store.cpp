/*
 * Keeps each streamer's tokens, publish keys, settings, pictures, last follow and recent cards in
 * memory, with files under "streamers/@name" behind all but the cards. open() loads those files
 * before it hands the store out; after that mutex_ guards the shared state. Token and key changes
 * are made on a copy of the state, written to disk and only then moved into place, so a failed
 * write leaves memory as it was. Settings and pictures also reach the disk before memory, while
 * follows go to follow_writer_.
 */
#include "store.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <system_error>

#include "atomic_file.h"
#include "etag.h"
#include "json_guard.h"
#include "overlays.h"
#include "routes.h"

namespace overlay_server {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr std::string_view kPngSignature{"\x89PNG\r\n\x1a\n", 8};
// These cap what load reads from one file; settings files have their own cap in limits_.
constexpr std::size_t kMaxTokenFileBytes = 1024 * 1024;
constexpr std::size_t kMaxFollowFileBytes = 256 * 1024;

// Written as text because a JSON reader that holds numbers as doubles rounds integers above 2^53.
// parse_sequence accepts this form only.
std::string sequence_text(std::uint64_t value) { return std::to_string(value); }

// The whole string must be digits: "42" passes, while "42x", "-1", an empty string and the JSON
// number 42 do not. With at most 19 digits the value always fits in 64 bits.
std::optional<std::uint64_t> parse_sequence(const json& value) {
  if (!value.is_string()) return std::nullopt;
  const auto& text = value.get_ref<const std::string&>();
  std::uint64_t out = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty() || text.size() > 19) return std::nullopt;
  return out;
}

// A streamer name becomes a folder name and an overlay id a settings file name, so callers test
// both before a path is built from them.
bool valid_ids(std::string_view streamer, std::string_view overlay) {
  return is_streamer_name(streamer) && find_overlay(overlay).has_value();
}

}  // namespace

// Always UTC with milliseconds: 1500 ms after the epoch splits into 1 second and 500 ms and gives
// "1970-01-01T00:00:01.500Z".
std::string iso_time(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  const auto ms = duration_cast<milliseconds>(when.time_since_epoch()).count();
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms % 1000));
  return text;
}

// The card base is the clock's milliseconds times 1000, so a restart one second later starts
// 1,000,000 higher. Old sequences stay below the new base as long as the clock does not go back
// and a streamer gets fewer than 1000 cards per millisecond.
Store::Store(fs::path data_dir, StoreLimits limits, WallClock clock)
    : data_dir_(std::move(data_dir)), limits_(limits), clock_(std::move(clock)),
      follow_writer_(limits.follow_write_window) {
  // Must come before the first clock_() below: calling an empty std::function throws.
  if (!clock_) clock_ = [] { return std::chrono::system_clock::now(); };
  // Card sequences start from the clock, so that they keep growing across a
  // restart and an `after` from before it never hides newer cards.
  card_sequence_base_ = static_cast<std::uint64_t>(
                            std::chrono::duration_cast<std::chrono::milliseconds>(clock_().time_since_epoch()).count()) *
                        1000;
  // What config() answers for an overlay without settings of its own. Its etag is made from the
  // body like that of any other entry.
  default_config_.body = R"({"settings":{}})";
  default_config_.etag = etag_for(default_config_.body);
}

// The caller gets either a fully loaded store or an error text, never a partly loaded one.
std::expected<std::unique_ptr<Store>, std::string> Store::open(fs::path data_dir, StoreLimits limits, WallClock clock) {
  std::unique_ptr<Store> store(new Store(std::move(data_dir), limits, std::move(clock)));
  if (auto made = make_private_dir(store->data_dir_ / "streamers"); !made) return std::unexpected(made.error());
  // The directory walk and the JSON accessors in load can throw; here that becomes an ordinary
  // error result.
  try {
    if (auto loaded = store->load(); !loaded) return std::unexpected(loaded.error());
  } catch (const std::exception& error) {
    return std::unexpected(std::string("cannot read the data folder: ") + error.what());
  }
  return store;
}

// Does no checking, so the name must have passed is_streamer_name. The "@" is also what load looks
// for when it reads the folders back.
fs::path Store::streamer_dir(std::string_view streamer) const {
  return data_dir_ / "streamers" / ("@" + std::string(streamer));
}

// Adds an empty state for a new name, so the read methods use find_state instead, which leaves the
// map alone. Both need mutex_ held.
Store::StreamerState& Store::state_for(std::string_view streamer) {
  auto it = streamers_.find(streamer);
  if (it == streamers_.end()) it = streamers_.emplace(std::string(streamer), StreamerState{}).first;
  return it->second;
}

// The pointer is to be used only while mutex_ is held; callers copy what they return.
const Store::StreamerState* Store::find_state(std::string_view streamer) const {
  const auto it = streamers_.find(streamer);
  return it == streamers_.end() ? nullptr : &it->second;
}

// A damaged file costs only what it held: it is reported and skipped.
std::expected<void, std::string> Store::load() {
  const fs::path root = data_dir_ / "streamers";
  // `walk` holds errors of listing the root, which fail the whole load at the end. Errors about a
  // single entry go to `ec` and only skip that entry.
  std::error_code walk;
  fs::directory_iterator it(root, walk);
  // increment(walk) reports a failure through the error code, where ++ would throw.
  for (; !walk && it != fs::directory_iterator(); it.increment(walk)) {
    const fs::directory_entry& entry = *it;
    std::error_code ec;
    const std::string name = entry.path().filename().string();
    if (!name.starts_with('@') || !is_streamer_name(std::string_view(name).substr(1))) continue;
    // symlink_status does not follow links, so a link to a folder is skipped too.
    if (!fs::is_directory(entry.symlink_status(ec))) continue;
    const std::string streamer = name.substr(1);
    // Filled locally and moved into streamers_ at the end of the round. No lock is taken, as
    // open() has not yet handed the store to anyone.
    StreamerState state;
    const fs::path dir = entry.path();

    if (auto text = read_file(dir / "tokens.json", kMaxTokenFileBytes)) {
      const auto parsed = parse_json(*text);
      if (parsed && parsed->is_object()) {
        for (const auto& [overlay, records] : parsed->items()) {
          // What is skipped here also leaves the file at the next save_tokens, which writes only
          // what memory holds.
          if (!find_overlay(overlay) || !records.is_array()) continue;
          auto& list = state.tokens[overlay];
          for (const auto& record : records) {
            if (!record.is_object() || !record.contains("sha256") || !record["sha256"].is_string()) continue;
            const auto digest = digest_from_hex(record["sha256"].get_ref<const std::string&>());
            if (!digest) continue;
            // File order is kept, oldest first; issue_token and renew_token rely on it when they
            // make room. A record without "revoked" counts as live.
            list.push_back(TokenRecord{*digest, record.value("revoked", false)});
          }
        }
      } else {
        std::cerr << "overlay-server: ignoring damaged " << (dir / "tokens.json").string() << "\n";
      }
    }

    // A flat array, as publish keys belong to the streamer and not to one overlay.
    if (auto text = read_file(dir / "publish-keys.json", kMaxTokenFileBytes)) {
      const auto parsed = parse_json(*text);
      if (parsed && parsed->is_array()) {
        for (const auto& record : *parsed) {
          if (!record.is_object() || !record.contains("sha256") || !record["sha256"].is_string()) continue;
          const auto digest = digest_from_hex(record["sha256"].get_ref<const std::string&>());
          if (!digest) continue;
          state.publish_keys.push_back(TokenRecord{*digest, record.value("revoked", false)});
        }
      } else {
        std::cerr << "overlay-server: ignoring damaged " << (dir / "publish-keys.json").string() << "\n";
      }
    }

    // Goes through the known overlays and not the folder's contents, so other files in there are
    // not looked at.
    for (const auto& page : overlay_pages()) {
      const fs::path file = dir / "settings" / (std::string(page.id) + ".json");
      auto text = read_file(file, limits_.max_config_bytes);
      if (!text) continue;
      const auto parsed = parse_json(*text);
      if (!parsed || !parsed->is_object()) {
        std::cerr << "overlay-server: ignoring damaged " << file.string() << "\n";
        continue;
      }
      // Serialised again with dump_json, as in set_config, so the etag belongs to the very text
      // that config() returns and not to the file's spacing.
      ConfigEntry config{dump_json(*parsed), {}};
      config.etag = etag_for(config.body);
      state.configs.emplace(std::string(page.id), std::move(config));
    }

    if (auto text = read_file(dir / "last-follow.json", kMaxFollowFileBytes)) {
      const auto parsed = parse_json(*text);
      // value() throws on anything but an object, hence the is_object test first. A missing
      // "sequence" reads as null, which parse_sequence refuses.
      const auto sequence = parsed && parsed->is_object() ? parse_sequence(parsed->value("sequence", json())) : std::nullopt;
      if (sequence && (*parsed)["viewer"].is_object() && (*parsed)["requested_at"].is_string()) {
        // add_follows counts on from this number: with 41 on disk the next follow gets 42.
        state.last_follow = FollowEvent{*sequence, (*parsed)["viewer"], (*parsed)["requested_at"].get<std::string>()};
      } else {
        std::cerr << "overlay-server: ignoring damaged " << (dir / "last-follow.json").string() << "\n";
      }
    }

    std::error_code pictures_ec;
    // With the error code, a missing folder gives an empty walk instead of an exception, so a
    // streamer without pictures loads normally.
    for (const auto& picture : fs::directory_iterator(dir / "pictures", pictures_ec)) {
      const std::string file = picture.path().filename().string();
      // 36 is the 32 characters of the id plus ".png". Any other name, such as one put_picture
      // would not write, is ignored.
      if (file.size() != 36 || !file.ends_with(".png") || !is_picture_id(std::string_view(file).substr(0, 32))) continue;
      if (!fs::is_regular_file(picture.symlink_status(ec))) continue;
      state.pictures.insert(file.substr(0, 32));
    }
    streamers_.emplace(streamer, std::move(state));
  }
  // The loop also ends when listing fails, so this test has to follow it. Without it, streamers
  // not yet reached would look as if they had no tokens.
  if (walk) return std::unexpected("cannot read " + root.string() + ": " + walk.message());
  return {};
}

// A missing streamer, overlay or token all answer unknown; revoked is told apart only while the
// revoked record is still in the list. The hash is computed before the lock to keep the locked
// part short.
Access Store::check(const Credentials& credentials, std::string_view overlay) const {
  const Digest digest = sha256(credentials.token);
  std::lock_guard lock(mutex_);
  const StreamerState* state = find_state(credentials.streamer);
  if (!state) return Access::unknown;
  const auto it = state->tokens.find(overlay);
  if (it == state->tokens.end()) return Access::unknown;
  for (const auto& record : it->second) {
    if (same_digest(record.digest, digest)) return record.revoked ? Access::revoked : Access::granted;
  }
  return Access::unknown;
}

// Writes all overlays of the state it is given, which is the caller's changed copy and not yet the
// stored one. The caller holds mutex_, so two saves cannot overlap.
std::expected<void, std::string> Store::save_tokens(std::string_view streamer, const StreamerState& state) const {
  json doc = json::object();
  for (const auto& [overlay, records] : state.tokens) {
    json list = json::array();
    for (const auto& record : records) list.push_back({{"sha256", to_hex(record.digest)}, {"revoked", record.revoked}});
    doc[overlay] = std::move(list);
  }
  const fs::path dir = streamer_dir(streamer);
  if (auto made = make_private_dir(dir); !made) return made;
  return write_file_atomic(dir / "tokens.json", dump_json(doc));
}

// Without a token a fresh one is made; with one, the call can be repeated, since a live token
// already on the list is returned with no write. Only the digest is stored, so the returned text
// cannot be read back from the store later.
std::expected<std::string, std::string> Store::issue_token(std::string_view streamer, std::string_view overlay,
                                                           std::optional<std::string> token) {
  if (!valid_ids(streamer, overlay)) return std::unexpected("unknown streamer or overlay");
  if (token && !is_access_token(*token)) return std::unexpected("malformed token");
  if (!token) token = new_access_token();
  if (!token) return std::unexpected("no random source");
  const Digest digest = sha256(*token);

  std::lock_guard lock(mutex_);
  StreamerState& state = state_for(streamer);
  // All changes below go to this copy, so each early return drops them and the stored state stays
  // as it was.
  StreamerState updated = state;
  auto& records = updated.tokens[std::string(overlay)];
  const auto existing = std::ranges::find_if(records, [&](const TokenRecord& r) { return same_digest(r.digest, digest); });
  if (existing != records.end()) {
    // A revoked record is not made live again by issuing the same token.
    if (existing->revoked) return std::unexpected("token was revoked");
    return *token;
  }
  // With a limit of 3 and the records live, revoked, live, the middle one goes and the new token
  // is added last. With three live ones the call fails, as a live token is never pushed out here.
  if (records.size() >= limits_.max_tokens_per_overlay) {
    // The oldest revoked token makes room; its holder then reads as unknown.
    const auto old = std::ranges::find_if(records, [](const TokenRecord& r) { return r.revoked; });
    if (old == records.end()) return std::unexpected("too many tokens for this overlay");
    records.erase(old);
  }
  records.push_back(TokenRecord{digest, false});
  if (auto saved = save_tokens(streamer, updated); !saved) return std::unexpected(saved.error());
  // Reached only after the file was written, so check() grants nothing that a restart would
  // forget.
  state = std::move(updated);
  return *token;
}

// Revokes every live token of the overlay and adds one new token in a single write, so the file
// never shows the old ones revoked without the replacement. The digests of the tokens it revoked
// come back with the new token.
std::expected<Store::Renewal, std::string> Store::renew_token(std::string_view streamer, std::string_view overlay) {
  if (!valid_ids(streamer, overlay)) return std::unexpected("unknown streamer or overlay");
  auto token = new_access_token();
  if (!token) return std::unexpected("no random source");
  const Digest digest = sha256(*token);

  std::lock_guard lock(mutex_);
  StreamerState& state = state_for(streamer);
  StreamerState updated = state;
  auto& records = updated.tokens[std::string(overlay)];
  Renewal renewal{*token, {}};
  for (auto& record : records) {
    if (record.revoked) continue;
    record.revoked = true;
    renewal.revoked.push_back(record.digest);
  }
  // Every older token is revoked now, so there is always room: the oldest
  // revoked ones go first (their holders then read as unknown).
  while (records.size() >= limits_.max_tokens_per_overlay && !records.empty()) records.erase(records.begin());
  // With a limit of 3 and three old records, the loop above drops the first and this brings the
  // list back to 3. Its empty() test ends the loop when the limit is 0.
  records.push_back(TokenRecord{digest, false});
  if (auto saved = save_tokens(streamer, updated); !saved) return std::unexpected(saved.error());
  state = std::move(updated);
  return renewal;
}

// With a token only that one is revoked, without one all live tokens of the overlay. The result
// holds just the digests this call changed, so revoking twice gives an empty list the second time.
std::expected<std::vector<Digest>, std::string> Store::revoke(std::string_view streamer, std::string_view overlay,
                                                              std::optional<std::string> token) {
  if (!valid_ids(streamer, overlay)) return std::unexpected("unknown streamer or overlay");
  if (token && !is_access_token(*token)) return std::unexpected("malformed token");
  const std::optional<Digest> wanted = token ? std::optional(sha256(*token)) : std::nullopt;

  std::lock_guard lock(mutex_);
  StreamerState& state = state_for(streamer);
  StreamerState updated = state;
  std::vector<Digest> revoked;
  for (auto& record : updated.tokens[std::string(overlay)]) {
    if (record.revoked || (wanted && !same_digest(record.digest, *wanted))) continue;
    record.revoked = true;
    revoked.push_back(record.digest);
  }
  // No match is a success and not an error, and nothing is written. The empty list that operator[]
  // may have added is in the copy and goes with it.
  if (revoked.empty()) return revoked;
  if (auto saved = save_tokens(streamer, updated); !saved) return std::unexpected(saved.error());
  state = std::move(updated);
  return revoked;
}

// Works like save_tokens but on a file of its own, so a change of page tokens does not rewrite the
// keys.
std::expected<void, std::string> Store::save_publish_keys(std::string_view streamer,
                                                         const StreamerState& state) const {
  json doc = json::array();
  for (const auto& record : state.publish_keys) {
    doc.push_back({{"sha256", to_hex(record.digest)}, {"revoked", record.revoked}});
  }
  const fs::path dir = streamer_dir(streamer);
  if (auto made = make_private_dir(dir); !made) return made;
  return write_file_atomic(dir / "publish-keys.json", dump_json(doc));
}

// The returned text is the only copy of the key, as just its digest is kept. Unlike issue_token,
// it takes no key from the caller.
std::expected<std::string, std::string> Store::issue_publish_key(std::string_view streamer) {
  if (!is_streamer_name(streamer)) return std::unexpected("unknown streamer");
  auto key = new_secret(kPublishKeyPrefix);
  if (!key) return std::unexpected("no random source");
  const Digest digest = sha256(*key);

  std::lock_guard lock(mutex_);
  StreamerState& state = state_for(streamer);
  StreamerState updated = state;
  auto& records = updated.publish_keys;
  // Room is made as for tokens: the oldest revoked key goes, and if all are live the call fails.
  if (records.size() >= limits_.max_publish_keys) {
    const auto old = std::ranges::find_if(records, [](const TokenRecord& r) { return r.revoked; });
    if (old == records.end()) return std::unexpected("too many publish keys for this streamer");
    records.erase(old);
  }
  records.push_back(TokenRecord{digest, false});
  if (auto saved = save_publish_keys(streamer, updated); !saved) return std::unexpected(saved.error());
  state = std::move(updated);
  return *key;
}

// Without a key all live ones are revoked. The digests returned are the form by which an open feed
// socket is known, so the caller can find the sockets of exactly these keys.
std::expected<std::vector<Digest>, std::string> Store::revoke_publish_keys(std::string_view streamer,
                                                                   std::optional<std::string> key) {
  if (!is_streamer_name(streamer)) return std::unexpected("unknown streamer");
  if (key && !is_publish_key(*key)) return std::unexpected("malformed publish key");
  const std::optional<Digest> wanted = key ? std::optional(sha256(*key)) : std::nullopt;

  std::lock_guard lock(mutex_);
  // Looked up without state_for, so revoking for a streamer the store does not know adds no state
  // and answers an empty list.
  const auto found = streamers_.find(streamer);
  if (found == streamers_.end()) return std::vector<Digest>{};
  StreamerState* state = &found->second;
  StreamerState updated = *state;
  std::vector<Digest> revoked;
  for (auto& record : updated.publish_keys) {
    if (record.revoked || (wanted && !same_digest(record.digest, *wanted))) continue;
    record.revoked = true;
    revoked.push_back(record.digest);
  }
  if (revoked.empty()) return revoked;
  if (auto saved = save_publish_keys(streamer, updated); !saved) return std::unexpected(saved.error());
  *state = std::move(updated);
  return revoked;
}

// Text of the wrong form is refused before any hashing or locking. Page tokens are held in another
// list, so they are never compared here.
bool Store::check_publish_key(std::string_view streamer, std::string_view key) const {
  if (!is_publish_key(key)) return false;
  const Digest digest = sha256(key);
  std::lock_guard lock(mutex_);
  const StreamerState* state = find_state(streamer);
  if (!state) return false;
  // Every record is compared, each in constant time, so the answer's timing
  // tells nothing about which record (if any) came close.
  bool granted = false;
  for (const auto& record : state->publish_keys) {
    // There is no break on a match, so the loop runs through the whole list either way.
    if (same_digest(record.digest, digest) && !record.revoked) granted = true;
  }
  return granted;
}

// Returns a copy, because the stored entry may be replaced as soon as the lock is released. An
// unknown streamer gets the default like one without settings.
ConfigEntry Store::config(std::string_view streamer, std::string_view overlay) const {
  std::lock_guard lock(mutex_);
  if (const StreamerState* state = find_state(streamer)) {
    const auto it = state->configs.find(overlay);
    if (it != state->configs.end()) return it->second;
  }
  return default_config_;
}

std::expected<ConfigEntry, std::string> Store::set_config(std::string_view streamer, std::string_view overlay,
                                                          const json& body) {
  if (!valid_ids(streamer, overlay)) return std::unexpected("unknown streamer or overlay");
  if (!body.is_object()) return std::unexpected("body must be a JSON object");
  ConfigEntry entry{dump_json(body), {}};
  // The limit applies to the text as dump_json writes it, which can differ in length from what was
  // received.
  if (entry.body.size() > limits_.max_config_bytes) return std::unexpected("body too large");
  entry.etag = etag_for(entry.body);

  // File and memory change under one lock; otherwise two calls at once could leave one body on
  // disk and the other in memory.
  std::lock_guard lock(mutex_);
  const fs::path dir = streamer_dir(streamer) / "settings";
  if (auto made = make_private_dir(dir); !made) return std::unexpected(made.error());
  if (auto saved = write_file_atomic(dir / (std::string(overlay) + ".json"), entry.body); !saved) {
    return std::unexpected(saved.error());
  }
  state_for(streamer).configs[std::string(overlay)] = entry;
  return entry;
}

// A batch of one. front() is there because add_follows returns one event for each follow it
// accepts.
std::expected<FollowEvent, std::string> Store::add_follow(std::string_view streamer, json viewer,
                                                          std::optional<std::string> requested_at) {
  std::vector<NewFollow> one;
  one.push_back(NewFollow{std::move(viewer), std::move(requested_at)});
  auto events = add_follows(streamer, std::move(one));
  if (!events) return std::unexpected(std::move(events.error()));
  return std::move(events->front());
}

// Takes the batch whole or not at all, and numbers it without gaps: after 41, three follows get
// 42, 43 and 44.
std::expected<std::vector<FollowEvent>, std::string> Store::add_follows(std::string_view streamer,
                                                                        std::vector<NewFollow> follows) {
  if (!is_streamer_name(streamer)) return std::unexpected("unknown streamer");
  // All viewers are checked before the first is moved or numbered, so a bad one in the middle
  // leaves the state untouched.
  for (const NewFollow& follow : follows) {
    if (!follow.viewer.is_object()) return std::unexpected("viewer must be a JSON object");
  }
  std::vector<FollowEvent> events;
  events.reserve(follows.size());
  // Also needed for events.back() below, which requires at least one event.
  if (follows.empty()) return events;

  std::lock_guard lock(mutex_);
  StreamerState& state = state_for(streamer);
  // A streamer's first follow gets 1, since the loop increments before it assigns.
  std::uint64_t sequence = state.last_follow ? state.last_follow->sequence : 0;
  // Read once, so all follows of a batch without a time of their own carry the same one.
  const std::string now = iso_time(clock_());
  for (NewFollow& follow : follows) {
    FollowEvent event;
    event.sequence = ++sequence;
    event.viewer = std::move(follow.viewer);
    event.requested_at = follow.requested_at ? std::move(*follow.requested_at) : now;
    events.push_back(std::move(event));
  }
  // Only the newest is kept on disk. Handed over under the lock, so that the
  // writer always holds the newest.
  const FollowEvent& latest = events.back();
  const json doc = {{"sequence", sequence_text(latest.sequence)}, {"viewer", latest.viewer}, {"requested_at", latest.requested_at}};
  follow_writer_.put(streamer_dir(streamer) / "last-follow.json", dump_json(doc));
  // Set in memory at once, so latest_follow and the numbering of the next batch do not depend on
  // when the file is written.
  state.last_follow = latest;
  return events;
}

// Takes no mutex_, so the store's other methods are not kept waiting for that lock meanwhile.
void Store::flush_follows() { follow_writer_.flush(); }

// Empty for an unknown streamer as well as for one without follows.
std::optional<FollowEvent> Store::latest_follow(std::string_view streamer) const {
  std::lock_guard lock(mutex_);
  const StreamerState* state = find_state(streamer);
  return state ? state->last_follow : std::nullopt;
}

// Must be given a valid streamer name, as state_for adds a state for whichever name it gets. A
// card without a time gets the store's clock.
CardEvent Store::add_card(std::string_view streamer, json event_id, std::string trigger, json viewer,
                          std::optional<std::string> requested_at) {
  std::lock_guard lock(mutex_);
  StreamerState& state = state_for(streamer);
  // The first card takes the base plus one and later ones count on from there: with a base of 5000
  // they are 5001, 5002 and so on.
  state.card_sequence = std::max(state.card_sequence, card_sequence_base_) + 1;
  CardEvent card{state.card_sequence, std::move(event_id), std::move(trigger), std::move(viewer),
                 requested_at ? std::move(*requested_at) : iso_time(clock_())};
  // Cards are not written to disk. Once the loop below has dropped the oldest ones over the limit,
  // cards_after can no longer return them.
  state.recent_cards.push_back(card);
  while (state.recent_cards.size() > limits_.recent_cards) state.recent_cards.pop_front();
  return card;
}

// Oldest first and strictly newer than `after`: with 5001 to 5003 kept, 5001 gives 5002 and 5003,
// and 0 gives all three.
std::vector<CardEvent> Store::cards_after(std::string_view streamer, std::uint64_t after) const {
  std::lock_guard lock(mutex_);
  std::vector<CardEvent> cards;
  if (const StreamerState* state = find_state(streamer)) {
    for (const auto& card : state->recent_cards) {
      if (card.sequence > after) cards.push_back(card);
    }
  }
  return cards;
}

// Both names are checked before they go into a path. Of the content only the opening signature and
// the size are tested; the picture is not decoded.
std::expected<void, std::string> Store::put_picture(std::string_view streamer, std::string_view id,
                                                    std::string_view png) {
  if (!is_streamer_name(streamer) || !is_picture_id(id)) return std::unexpected("unknown streamer or picture id");
  if (!png.starts_with(kPngSignature)) return std::unexpected("not a PNG picture");
  if (png.size() > limits_.max_picture_bytes) return std::unexpected("picture too large");

  std::lock_guard lock(mutex_);
  const fs::path dir = streamer_dir(streamer) / "pictures";
  if (auto made = make_private_dir(dir); !made) return made;
  if (auto saved = write_file_atomic(dir / (std::string(id) + ".png"), png); !saved) return saved;
  // Listed only after the file is in place, so picture() does not name one whose write failed.
  // Storing an id again replaces its file and leaves the set as it is.
  state_for(streamer).pictures.insert(std::string(id));
  return {};
}

// Looks only at the ids in memory, not at the disk, and an id enters the path only when it is
// listed. The caller opens the file after the lock is released.
std::optional<fs::path> Store::picture(std::string_view streamer, std::string_view id) const {
  std::lock_guard lock(mutex_);
  const StreamerState* state = find_state(streamer);
  if (!state || !state->pictures.contains(id)) return std::nullopt;
  return streamer_dir(streamer) / "pictures" / (std::string(id) + ".png");
}

// The same clock and format as the times given to follows and cards that bring none. No lock is
// needed, since clock_ is set only in the constructor.
std::string Store::now_text() const { return iso_time(clock_()); }

}  // namespace overlay_server
