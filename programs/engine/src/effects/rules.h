#pragma once
// Which rows of the selected profile an event of the live sets off. Rows are
// read once into rules when the profile changes (events arrive by the
// thousand, rows change when the streamer edits them); matching is then a
// pure pass over the rules with the counters kept in MatchState.
//
// What a row matches:
// - NewGift: `match` is a gift name, equal without regard to case; empty is
//   every gift. A webhook row needs its webhook on, and a gift worth at least
//   `minCoins` (value = coins of one gift × repeat).
// - NewLikes: every `likesEvery` likes, counted per row from the moment the
//   feed connected (each connection starts again from zero).
// - NewFollow: every follow.
// - NewShare, NewJoin: `match` is a viewer's user name or nickname (a
//   leading "@" is ignored), without regard to case; empty is every viewer.
// - NewChat: `match` is a text found in the message, without regard to case;
//   empty is every message. The most precise match wins: among the rows that
//   press a key or play a sound, only those whose text matches best fire
//   (the whole message beats a part of it, a longer text beats a shorter
//   one; rows that match equally well all fire). Rows with an empty text and
//   webhook rows (every webhook tied to the event is called) always fire.
// - Other: `match` is the name of an event ("NewShare"…); it fires on that
//   event. Empty matches nothing: the live sends no event of another kind.
// Native rows (game profiles) follow their trigger instead: eventType,
// giftMatch names/any/unmatched ("unmatched": no enabled native row lists the
// gift by name), likesEvery with likeScope global or perUser, oncePerUser,
// chatContains (a part of the message, empty for every message) and
// perUserCooldownSeconds.
// Rows fire in the order the streamer arranged them.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "json_util.h"

namespace vey::effects {

using Clock = std::chrono::steady_clock;

enum class EventType { Gift, Likes, Follow, Share, Join, Chat, Other };

std::optional<EventType> event_type_from_name(std::string_view name);
std::string_view event_type_name(EventType type);

// An event of the live, as the rules see it.
struct EffectEvent {
  EventType type = EventType::Gift;
  std::string username;  // without "@"
  std::string nickname;
  std::uint64_t count = 1;  // likes of the event; repeat of a gift
  std::string text;         // chat message
  std::uint64_t gift_id = 0;
  std::string gift_name;
  std::uint64_t coins = 0;  // value of one gift
  // What a gift event is worth in coins: one gift's value times its repeat.
  std::uint64_t gift_value() const;
};

// Case folding for the comparisons above (Unicode full case folding).
std::string fold(std::string_view text);

enum class GiftMatch { Names, Any, Unmatched };

struct NativeTrigger {
  bool enabled = false;
  EventType event = EventType::Gift;
  GiftMatch gift_match = GiftMatch::Names;
  std::vector<std::string> gift_names;  // folded
  std::uint64_t likes_every = 0;
  bool per_user = false;
  bool once_per_user = false;
  std::string chat_contains;  // folded
  double cooldown_seconds = 0;
};

struct WebhookTarget {
  std::string url;
  std::string name;
  bool enabled = false;
  std::uint64_t min_coins = 0;
};

struct Rule {
  std::size_t index = 0;
  bool usable = false;  // a row this engine can read (known type)
  EventType type = EventType::Gift;
  std::string match;  // folded; for share/join without "@"
  std::uint64_t likes_every = 0;
  std::optional<NativeTrigger> native;
  std::string native_id;
  std::string native_rule_id;
  json game_parameters = json::array();  // the effect's current parameter values
  std::optional<WebhookTarget> webhook;
  std::string key;
  double hold = 0;
  std::string sound;
  double volume = 1;
  // The members the row's counters depend on: counters survive an edit of
  // the row that leaves them unchanged.
  std::string trigger_key;
};

struct RuleSet {
  std::vector<Rule> rules;
};

Rule compile_row(const json& row, std::size_t index);
RuleSet compile_rules(const json& rows);

// Counters of the rules between events.
struct MatchState {
  struct PerRule {
    std::string trigger_key;
    std::uint64_t likes = 0;  // modulo the rule's likesEvery
    std::unordered_map<std::string, std::uint64_t> user_likes;
    std::unordered_set<std::string> users_done;  // oncePerUser
    std::unordered_map<std::string, Clock::time_point> last_fired;  // perUserCooldownSeconds
  };
  std::vector<PerRule> rules;

  // A new connection: every counter starts again.
  void reset();
  // New rules: a rule keeps its counters when the one at its place had the
  // same trigger.
  void adopt(const RuleSet& rules);
};

// At most this many firings of one row for one event (a single like event
// may carry thousands of likes).
inline constexpr std::uint32_t kMaxFiringsPerEvent = 10;
// Viewers remembered per row for perUser counters, oncePerUser and
// cooldowns; past it the row forgets them all rather than grow without end.
inline constexpr std::size_t kMaxViewersPerRule = 100'000;

struct Firing {
  std::size_t index = 0;  // the rule's index in the set
  std::uint32_t times = 1;
};

std::vector<Firing> match_event(const RuleSet& rules, MatchState& state, const EffectEvent& event, Clock::time_point now);

}  // namespace vey::effects
