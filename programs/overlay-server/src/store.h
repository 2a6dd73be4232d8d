#pragma once
// Everything this server keeps per streamer, in memory and in its data
// folder:
//
//   <data>/streamers/@<streamer>/tokens.json            SHA-256 of each access token, per overlay id
//   <data>/streamers/@<streamer>/settings/<overlay>.json the JSON body served as the overlay's "config"
//   <data>/streamers/@<streamer>/last-follow.json       the latest follow and its sequence
//   <data>/streamers/@<streamer>/pictures/<id>.png      the follow alerts' pictures
//   <data>/streamers/@<streamer>/publish-keys.json      SHA-256 of each publish key of the streamer's studio
//
// The "@" keeps every streamer folder a plain name: "." and ".." are valid
// user names. Tokens are never written in the clear.
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "credentials.h"
#include "follow_writer.h"
#include "secrets.h"

namespace overlay_server {

enum class Access { granted, revoked, unknown };

struct ConfigEntry {
  std::string body;
  std::string etag;
};

struct FollowEvent {
  std::uint64_t sequence = 0;
  nlohmann::json viewer;
  std::string requested_at;
};

// A follow as a studio hands it over, before it gets its sequence.
struct NewFollow {
  nlohmann::json viewer;
  std::optional<std::string> requested_at;
};

struct CardEvent {
  std::uint64_t sequence = 0;
  nlohmann::json event_id;
  std::string trigger;
  nlohmann::json viewer;
  std::string requested_at;
};

struct StoreLimits {
  std::size_t max_config_bytes = 1024 * 1024;
  std::size_t max_picture_bytes = 2 * 1024 * 1024;
  std::size_t max_tokens_per_overlay = 64;
  std::size_t max_publish_keys = 16;
  std::size_t recent_cards = 64;
  // How long the latest follow may wait before it is written: what a crash
  // may lose of the follows, in exchange for one write per streamer per
  // window instead of one per follow. At a live's top rate a shorter window
  // costs a hundred streamers more time in fsync than their feeds cost.
  std::chrono::milliseconds follow_write_window{1000};
};

class Store {
 public:
  using WallClock = std::function<std::chrono::system_clock::time_point()>;

  static std::expected<std::unique_ptr<Store>, std::string> open(std::filesystem::path data_dir, StoreLimits limits = {},
                                                                 WallClock clock = {});

  // Whether `credentials` open `overlay`. A token once issued and then
  // revoked stays known, so that its holder is told it was revoked.
  Access check(const Credentials& credentials, std::string_view overlay) const;

  // Records a token for (streamer, overlay): the one given, or a fresh one.
  // Answers the token, which is not kept.
  std::expected<std::string, std::string> issue_token(std::string_view streamer, std::string_view overlay,
                                                      std::optional<std::string> token);

  // Renews the link of (streamer, overlay): a fresh token, and every token
  // valid until now revoked, in one write, so that no moment has both or
  // neither. Answers the fresh token and the digests revoked.
  struct Renewal {
    std::string token;
    std::vector<Digest> revoked;
  };
  std::expected<Renewal, std::string> renew_token(std::string_view streamer, std::string_view overlay);

  // Revokes the given token, or every valid token of that overlay when none
  // is given; answers the digests revoked (empty when nothing matched).
  std::expected<std::vector<Digest>, std::string> revoke(std::string_view streamer, std::string_view overlay,
                                                         std::optional<std::string> token);

  // Publish keys: what lets a streamer's studio write that streamer's
  // overlays. Only their digests are kept; a fresh key is answered once.
  std::expected<std::string, std::string> issue_publish_key(std::string_view streamer);
  // Revokes the given key, or every key of the streamer; answers the digests
  // revoked, so that the sockets they opened can be closed.
  std::expected<std::vector<Digest>, std::string> revoke_publish_keys(std::string_view streamer,
                                                              std::optional<std::string> key);
  // Whether `key` is a valid (issued, not revoked) key of `streamer`.
  bool check_publish_key(std::string_view streamer, std::string_view key) const;

  // The overlay's body: the last one set, or {"settings":{}}.
  ConfigEntry config(std::string_view streamer, std::string_view overlay) const;
  std::expected<ConfigEntry, std::string> set_config(std::string_view streamer, std::string_view overlay,
                                                     const nlohmann::json& body);

  // A new follow gets the streamer's next sequence and becomes the latest.
  // It is written to the data folder shortly after, off the caller's thread
  // (follow_writer.h); flush_follows() waits for that.
  std::expected<FollowEvent, std::string> add_follow(std::string_view streamer, nlohmann::json viewer,
                                                     std::optional<std::string> requested_at);
  // Several follows in their order, with consecutive sequences; the last one
  // becomes the latest. All or none: a viewer that is not an object refuses
  // the lot.
  std::expected<std::vector<FollowEvent>, std::string> add_follows(std::string_view streamer,
                                                                   std::vector<NewFollow> follows);
  std::optional<FollowEvent> latest_follow(std::string_view streamer) const;
  void flush_follows();

  // Cards are kept in memory only, the last few per streamer, so that a
  // feed that reconnects with `after` gets what it missed.
  CardEvent add_card(std::string_view streamer, nlohmann::json event_id, std::string trigger, nlohmann::json viewer,
                     std::optional<std::string> requested_at);
  std::vector<CardEvent> cards_after(std::string_view streamer, std::uint64_t after) const;

  std::expected<void, std::string> put_picture(std::string_view streamer, std::string_view id, std::string_view png);
  std::optional<std::filesystem::path> picture(std::string_view streamer, std::string_view id) const;

  std::string now_text() const;

 private:
  struct TokenRecord {
    Digest digest{};
    bool revoked = false;
  };
  struct StreamerState {
    std::map<std::string, std::vector<TokenRecord>, std::less<>> tokens;
    std::map<std::string, ConfigEntry, std::less<>> configs;
    std::optional<FollowEvent> last_follow;
    std::uint64_t card_sequence = 0;
    std::deque<CardEvent> recent_cards;
    std::set<std::string, std::less<>> pictures;
    std::vector<TokenRecord> publish_keys;
  };

  Store(std::filesystem::path data_dir, StoreLimits limits, WallClock clock);
  std::expected<void, std::string> load();
  std::filesystem::path streamer_dir(std::string_view streamer) const;
  std::expected<void, std::string> save_tokens(std::string_view streamer, const StreamerState& state) const;
  std::expected<void, std::string> save_publish_keys(std::string_view streamer, const StreamerState& state) const;
  StreamerState& state_for(std::string_view streamer);
  const StreamerState* find_state(std::string_view streamer) const;

  std::filesystem::path data_dir_;
  StoreLimits limits_;
  WallClock clock_;
  std::uint64_t card_sequence_base_ = 0;
  ConfigEntry default_config_;
  mutable std::mutex mutex_;
  std::map<std::string, StreamerState, std::less<>> streamers_;
  FollowWriter follow_writer_;
};

// An ISO 8601 UTC time with milliseconds, as the pages parse it.
std::string iso_time(std::chrono::system_clock::time_point when);

}  // namespace overlay_server
