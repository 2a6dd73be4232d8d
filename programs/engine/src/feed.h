#pragma once
// Frames of the rehearsal feed (simulation server → engine), read as plain
// data. A frame of an unknown type, or a known type with a wrong shape, is
// ignored: the feed is a rehearsal aid and must never stop the engine.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json_util.h"

namespace vey {

inline constexpr std::size_t kMaxFeedFrameBytes = 1u << 20;
inline constexpr std::uint64_t kMaxFeedCount = 1'000'000;

struct FeedUser {
  std::string username;  // without "@"
  std::string nickname;  // display name; the user name when none is given
  std::string user_id;   // the platform's numeric id as decimal text; empty when the feed has none
  bool follower = false;
  bool subscriber = false;
  bool moderator = false;
  std::optional<std::uint64_t> team_level;
  std::optional<std::uint64_t> top_gifter_rank;
};

// Live: the state of the streamer's live, sent by the TikTok relay only.
enum class FeedKind { Like, Chat, Follow, Gift, Join, Share, Interaction, Viewers, Live };

struct FeedEvent {
  FeedKind kind = FeedKind::Like;
  FeedUser user;
  std::uint64_t count = 1;   // likes of a like frame; repeat of a gift; viewers watching now
  std::string text;          // chat message
  std::uint64_t gift_id = 0;
  std::string gift_name;
  std::uint64_t coins = 0;   // value of one gift
  std::string profile;       // interaction: profile name
  std::uint64_t index = 0;   // interaction: row index
  json row;                  // interaction: the row as the studio sent it
  std::string status;        // live: one of kLiveStatuses
};

// What a relay says of the live: joining, joined, joining again after a
// drop, and the final states (not live, no such account, private, ended).
inline constexpr std::string_view kLiveStatuses[] = {"connecting", "connected", "reconnecting", "offline",
                                                     "not_found",  "private",   "ended"};

std::optional<FeedEvent> parse_feed_frame(std::string_view text);

// What a feed text may hold once shown: no control characters, bounded.
std::string clean_feed_text(std::string_view text, std::size_t max_bytes);

}  // namespace vey
