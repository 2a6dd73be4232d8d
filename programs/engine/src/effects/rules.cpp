/*
 * Compiles a profile's JSON rows into rules and decides which of them an event fires, and how many
 * times. Settings are folded and clamped up front, so `match_event` compares ready-made strings.
 * What must last between events, such as like counts, viewers already served and last firing
 * times, sits in a MatchState with one slot per rule, paired by position. After a change of rules
 * the state must `adopt` the new set before the next event, since `match_event` does so itself
 * only when the number of rules differs.
 */
#include "effects/rules.h"

#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace vey::effects {
namespace {

// Searched in both directions. Names must match exactly, case included: "newgift" is not an event
// type here, although an "Other" row's match text is compared folded.
constexpr std::pair<std::string_view, EventType> kEventNames[] = {
    {"NewGift", EventType::Gift},   {"NewLikes", EventType::Likes}, {"NewFollow", EventType::Follow},
    {"NewShare", EventType::Share}, {"NewJoin", EventType::Join},   {"NewChat", EventType::Chat},
    {"Other", EventType::Other},
};

// A missing or wrongly typed value reads as empty, so a malformed row falls back to defaults
// instead of throwing.
std::string text_of(const json& object, std::string_view key) {
  const json* value = member(object, key);
  return value && value->is_string() ? value->get<std::string>() : std::string();
}

bool flag_of(const json& object, std::string_view key, bool fallback) {
  const json* value = member(object, key);
  return value && value->is_boolean() ? value->get<bool>() : fallback;
}

double number_of(const json& object, std::string_view key, double fallback) {
  const json* value = member(object, key);
  if (!value || !value->is_number()) return fallback;
  const double number = value->get<double>();
  // Callers clamp the result, and `std::clamp` would let a NaN through, so non-finite numbers are
  // replaced first.
  return std::isfinite(number) ? number : fallback;
}

// A count written as a number or as decimal digits; 0 when it is neither.
std::uint64_t count_of(const json* value) {
  if (!value) return 0;
  // Tested before the signed case, because is_number_integer also holds for unsigned values and a
  // huge one read as signed would turn negative and end up as 0.
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  if (value->is_number_integer()) return std::max<std::int64_t>(0, value->get<std::int64_t>());
  if (value->is_number_float()) {
    const double number = value->get<double>();
    // Fractions are cut off: 2.7 counts as 2 and 0.5 as 0. The upper limit keeps the cast within
    // the range of the integer.
    return std::isfinite(number) && number >= 1 && number < 1e18 ? static_cast<std::uint64_t>(number) : 0;
  }
  if (!value->is_string()) return 0;
  const auto& digits = value->get_ref<const std::string&>();
  // Eighteen digits always fit in 64 bits, so `stoull` cannot throw. Signs, spaces and decimal
  // points make the whole text count as 0.
  if (digits.empty() || digits.size() > 18 || !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) {
    return 0;
  }
  return std::stoull(digits);
}

std::string without_at(std::string text) {
  if (!text.empty() && text.front() == '@') text.erase(0, 1);
  return text;
}

// A trigger that cannot be understood is switched off rather than rejected, so the rule keeps its
// place in the set.
NativeTrigger read_trigger(const json& settings) {
  NativeTrigger trigger;
  trigger.enabled = flag_of(settings, "enabled", false);
  const json* t = member(settings, "trigger");
  if (!t || !t->is_object()) {
    trigger.enabled = false;
    return trigger;
  }
  const auto event = event_type_from_name(text_of(*t, "eventType"));
  if (!event) trigger.enabled = false;
  trigger.event = event.value_or(EventType::Gift);
  const std::string gift_match = text_of(*t, "giftMatch");
  // An unknown or missing value means matching by name, the narrowest reading: with an empty name
  // list it fires on no gift.
  trigger.gift_match = gift_match == "any" ? GiftMatch::Any : gift_match == "unmatched" ? GiftMatch::Unmatched : GiftMatch::Names;
  if (const json* names = member(*t, "giftNames"); names && names->is_array()) {
    for (const json& name : *names) {
      // Empty names are left out, since they would match an event that carries no gift name.
      if (name.is_string() && !name.get_ref<const std::string&>().empty()) trigger.gift_names.push_back(fold(name.get<std::string>()));
    }
  }
  trigger.likes_every = count_of(member(*t, "likesEvery"));
  trigger.per_user = text_of(*t, "likeScope") == "perUser";
  trigger.once_per_user = flag_of(*t, "oncePerUser", false);
  trigger.chat_contains = fold(text_of(*t, "chatContains"));
  trigger.cooldown_seconds = std::max(0.0, number_of(*t, "perUserCooldownSeconds", 0));
  return trigger;
}

bool same_viewer(const std::string& wanted, const EffectEvent& event) {
  return wanted == fold(event.username) || wanted == fold(without_at(event.nickname));
}

// Adds `amount` to a counter kept modulo `every`; how many times it passed a
// multiple of `every`.
std::uint64_t count_up(std::uint64_t& counter, std::uint64_t amount, std::uint64_t every) {
  const std::uint64_t total = counter + amount;  // both below 2^60: no overflow
  // With `every` at 100 and the counter at 80, 250 likes make 330: three firings, and 30 are kept
  // for the next event. `every` must not be 0; callers test that first.
  counter = total % every;
  return total / every;
}

template <typename Map>
void bound(Map& viewers) {
  // Forgets all viewers at once when the limit is reached, which caps memory without tracking who
  // is oldest. Those viewers then start afresh: like counts from 0, and once-per-user or cooldown
  // marks gone.
  if (viewers.size() >= kMaxViewersPerRule) viewers.clear();
}

// Whether a native rule's trigger fires, and how many times.
std::uint64_t native_firings(const Rule& rule, const RuleSet& set, MatchState::PerRule& counters, const EffectEvent& event,
                             const std::string& folded_gift, const std::string& folded_text) {
  const NativeTrigger& trigger = *rule.native;
  switch (trigger.event) {
    case EventType::Gift:
      switch (trigger.gift_match) {
        case GiftMatch::Any: return 1;
        case GiftMatch::Names: return std::ranges::find(trigger.gift_names, folded_gift) != trigger.gift_names.end() ? 1 : 0;
        case GiftMatch::Unmatched:
          for (const Rule& other : set.rules) {
            // Only enabled native rules that match by name can claim a gift. Switching off the
            // rule for a gift therefore hands that gift to the "unmatched" rule.
            if (!other.usable || !other.native || !other.native->enabled || other.native->event != EventType::Gift ||
                other.native->gift_match != GiftMatch::Names) {
              continue;
            }
            if (std::ranges::find(other.native->gift_names, folded_gift) != other.native->gift_names.end()) return 0;
          }
          return 1;
      }
      return 0;
    case EventType::Likes:
      if (trigger.likes_every == 0) return 0;
      if (trigger.per_user) {
        bound(counters.user_likes);
        // Each viewer has a separate remainder: at 50 likes per firing, two viewers sending 30
        // each fire nothing, whereas the shared counter would fire once at 60.
        return count_up(counters.user_likes[event.username], event.count, trigger.likes_every);
      }
      return count_up(counters.likes, event.count, trigger.likes_every);
    case EventType::Chat:
      return trigger.chat_contains.empty() || folded_text.find(trigger.chat_contains) != std::string::npos ? 1 : 0;
    case EventType::Follow:
    case EventType::Share:
    case EventType::Join:
    case EventType::Other:
      return 1;
  }
  return 0;
}

}  // namespace

std::optional<EventType> event_type_from_name(std::string_view name) {
  for (const auto& [text, type] : kEventNames) {
    if (text == name) return type;
  }
  return std::nullopt;
}

std::string_view event_type_name(EventType type) {
  for (const auto& [text, value] : kEventNames) {
    if (value == type) return text;
  }
  return "Other";
}

std::uint64_t EffectEvent::gift_value() const {
  // Caps the product at the largest value instead of letting it wrap round to a small one, which
  // would fail a minimum-coins test. The test for a zero count guards the division.
  if (count != 0 && coins > std::numeric_limits<std::uint64_t>::max() / count) return std::numeric_limits<std::uint64_t>::max();
  return coins * count;
}

// Uses ICU's Unicode case folding, so accented letters compare without regard to case as well.
// Both sides of a comparison must go through it; rule texts are folded at compile time and event
// texts when they arrive.
std::string fold(std::string_view text) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())))
      .foldCase()
      .toUTF8String(out);
  return out;
}

// Returns a rule for any input; one that makes no sense keeps `usable` false and is skipped when
// matching. Rows with both a native id and a game object take their event from the game's trigger
// settings, the others from their own "type".
Rule compile_row(const json& row, std::size_t index) {
  Rule rule;
  rule.index = index;
  if (!row.is_object()) return rule;
  const auto type = event_type_from_name(text_of(row, "type"));
  rule.key = text_of(row, "key");
  // A negative hold becomes 0 and 5 becomes 2.
  rule.hold = std::clamp(number_of(row, "hold", 0), 0.0, 2.0);
  rule.sound = text_of(row, "sound");
  rule.volume = std::clamp(number_of(row, "volume", 1), 0.0, 2.0);

  const json* game = member(row, "game");
  rule.native_id = text_of(row, "nativeId");
  if (!rule.native_id.empty() && game && game->is_object()) {
    rule.native_rule_id = text_of(row, "nativeRuleId");
    const json* settings = member(*game, "settings");
    rule.native = read_trigger(settings ? *settings : json::object());
    if (settings) {
      if (const json* parameters = member(*settings, "parameters"); parameters && parameters->is_array()) {
        rule.game_parameters = *parameters;
      }
    }
    rule.type = rule.native->event;
    // Usable even with its trigger disabled: `match_event` checks `enabled` separately.
    rule.usable = true;
    // The trigger's JSON text identifies what is being counted. Editing the sound, key or
    // parameters leaves it unchanged, so running counters survive such edits.
    rule.trigger_key = dump_json(settings && settings->contains("trigger") ? (*settings)["trigger"] : json());
    return rule;
  }

  if (!type) return rule;
  rule.usable = true;
  rule.type = *type;
  rule.match = fold(text_of(row, "match"));
  // For these two types `match` names a viewer, so a leading "@" is dropped and "@Anna" and "anna"
  // mean the same.
  if (rule.type == EventType::Share || rule.type == EventType::Join) rule.match = fold(without_at(text_of(row, "match")));
  if (rule.type == EventType::Likes) rule.likes_every = count_of(member(row, "likesEvery"));
  if (const json* webhook = member(row, "webhook"); webhook && webhook->is_object()) {
    WebhookTarget target;
    target.url = text_of(*webhook, "url");
    target.name = text_of(*webhook, "name");
    target.enabled = flag_of(*webhook, "enabled", false);
    target.min_coins = count_of(member(*webhook, "minCoins"));
    rule.webhook = std::move(target);
  }
  // Likes are the only thing counted for these rows, so type and step are enough to tell whether
  // the old count still applies.
  rule.trigger_key = dump_json(json{{"type", text_of(row, "type")}, {"likesEvery", rule.likes_every}});
  return rule;
}

RuleSet compile_rules(const json& rows) {
  RuleSet set;
  if (!rows.is_array()) return set;
  set.rules.reserve(rows.size());
  // Unusable rows get a rule too, which keeps a rule's position equal to its row's position in the
  // profile.
  for (std::size_t i = 0; i < rows.size(); ++i) set.rules.push_back(compile_row(rows[i], i));
  return set;
}

void MatchState::reset() {
  for (auto& counters : rules) {
    // The keys are kept so that a later `adopt` still recognises the rows; without them, whatever
    // was counted after the reset would be lost.
    std::string key = std::move(counters.trigger_key);
    counters = PerRule{};
    counters.trigger_key = std::move(key);
  }
}

void MatchState::adopt(const RuleSet& set) {
  std::vector<PerRule> next(set.rules.size());
  for (std::size_t i = 0; i < next.size(); ++i) {
    // Slots are compared position by position. Counters stay where the trigger is the same as
    // before; a row moved to another position normally starts from zero.
    if (i < rules.size() && rules[i].trigger_key == set.rules[i].trigger_key) next[i] = std::move(rules[i]);
    next[i].trigger_key = set.rules[i].trigger_key;
  }
  rules = std::move(next);
}

std::vector<Firing> match_event(const RuleSet& set, MatchState& state, const EffectEvent& event, Clock::time_point now) {
  if (state.rules.size() != set.rules.size()) state.adopt(set);
  const std::string folded_gift = event.type == EventType::Gift ? fold(event.gift_name) : std::string();
  const std::string folded_text = event.type == EventType::Chat ? fold(event.text) : std::string();

  // Chat rows that compete on precision: their score, the best one seen.
  constexpr std::size_t kNoScore = 0;
  // Sized by rule, not by firing, so the final filter can look a firing up by its rule index.
  std::vector<std::size_t> chat_score(set.rules.size(), kNoScore);
  std::size_t best_chat = kNoScore;

  std::vector<Firing> firings;
  for (std::size_t i = 0; i < set.rules.size(); ++i) {
    const Rule& rule = set.rules[i];
    if (!rule.usable || rule.type != event.type) {
      // "Other" rows name the event they wait for.
      if (!(rule.usable && !rule.native && rule.type == EventType::Other && !rule.match.empty() &&
            rule.match == fold(event_type_name(event.type)))) {
        continue;
      }
      firings.push_back({i, 1});
      continue;
    }
    MatchState::PerRule& counters = state.rules[i];

    if (rule.native) {
      if (!rule.native->enabled) continue;
      // Like counters advance here, before the per-viewer limits are checked, so a threshold
      // crossed during a cooldown is used up and not made up for later.
      const std::uint64_t times = native_firings(rule, set, counters, event, folded_gift, folded_text);
      if (times == 0) continue;
      if (rule.native->once_per_user) {
        bound(counters.users_done);
        // `insert` reports whether the viewer is new, so test and mark are one step. It runs after
        // the trigger has matched: an event that does not fire leaves the viewer's one chance
        // intact.
        if (!counters.users_done.insert(event.username).second) continue;
      }
      if (rule.native->cooldown_seconds > 0) {
        bound(counters.last_fired);
        const auto last = counters.last_fired.find(event.username);
        const auto wait = std::chrono::duration<double>(rule.native->cooldown_seconds);
        if (last != counters.last_fired.end() && now - last->second < wait) continue;
        // Stored only when the rule fires. Blocked attempts do not extend the wait: with a
        // 10-second cooldown, events at 0, 6 and 11 seconds fire at 0 and 11.
        counters.last_fired[event.username] = now;
      }
      // The cap limits what one event can set off; like thresholds beyond it are dropped, as the
      // counter has already moved past them.
      firings.push_back({i, static_cast<std::uint32_t>(std::min<std::uint64_t>(times, kMaxFiringsPerEvent))});
      continue;
    }

    if (rule.webhook) {
      if (!rule.webhook->enabled) continue;
      // The whole gift is weighed, not a single item: 20 gifts of 5 coins reach a minimum of 100.
      if (event.type == EventType::Gift && event.gift_value() < rule.webhook->min_coins) continue;
    }
    std::uint64_t times = 0;
    switch (rule.type) {
      case EventType::Gift: times = rule.match.empty() || rule.match == folded_gift ? 1 : 0; break;
      case EventType::Likes: times = rule.likes_every == 0 ? 0 : count_up(counters.likes, event.count, rule.likes_every); break;
      case EventType::Follow: times = 1; break;
      case EventType::Share:
      case EventType::Join: times = rule.match.empty() || same_viewer(rule.match, event) ? 1 : 0; break;
      case EventType::Chat:
        if (rule.match.empty()) {
          times = 1;
        } else if (folded_text.find(rule.match) != std::string::npos) {
          times = 1;
          // Webhook rows stay out of the contest, so they fire on any match and never push out
          // another row.
          if (!rule.webhook) {
            // The whole message beats any part of it; a longer part beats a shorter one.
            chat_score[i] = folded_text == rule.match ? std::numeric_limits<std::size_t>::max() : rule.match.size();
            best_chat = std::max(best_chat, chat_score[i]);
          }
        }
        break;
      case EventType::Other: times = 0; break;  // handled above: an "Other" row never has the event's own type
    }
    if (times == 0) continue;
    firings.push_back({i, static_cast<std::uint32_t>(std::min<std::uint64_t>(times, kMaxFiringsPerEvent))});
  }
  if (best_chat != kNoScore) {
    // For "hi all friends", a row for "hi" scores 2 and one for "hi all" scores 6, so the first is
    // dropped. Equal scores all stay, as do firings without a score: rows with no match text,
    // webhook rows and native ones.
    std::erase_if(firings, [&](const Firing& f) { return chat_score[f.index] != kNoScore && chat_score[f.index] < best_chat; });
  }
  return firings;
}

}  // namespace vey::effects
