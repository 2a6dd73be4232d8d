// Which rows an event of the live sets off: tables of rows and events.
#include <gtest/gtest.h>

#include "effects/rules.h"

namespace vey::effects {
namespace {

using namespace std::chrono_literals;

// Starts from a complete row with neutral values and lets `extra` overwrite or add keys, so a case
// spells out just what it is about.
json custom(const char* type, const char* match, json extra = json::object()) {
  json row{{"type", type}, {"match", match}, {"likesEvery", ""}, {"key", "j"}, {"hold", 0}, {"sound", ""}, {"volume", 1}};
  row.update(extra);
  return row;
}

// Meant to be passed as the `extra` of custom(), which turns an ordinary row into a webhook row.
json webhook(bool enabled, std::uint64_t min_coins = 0) {
  return {{"webhook", {{"url", "http://127.0.0.1:9/hook"}, {"name", "Hook"}, {"enabled", enabled}, {"minCoins", min_coins}}}};
}

// The conditions under test sit in the nested trigger, while the row's own match and likesEvery
// stay empty. The outer type repeats the trigger's eventType, or is "NewGift" when the trigger
// names none.
json native(json trigger, bool enabled = true) {
  return {{"type", trigger.value("eventType", "NewGift")},
          {"match", ""},
          {"likesEvery", ""},
          {"key", ""},
          {"hold", 0},
          {"sound", ""},
          {"volume", 1},
          {"nativeId", "effect"},
          {"game", {{"name", "Effect"}, {"settings", {{"enabled", enabled}, {"trigger", trigger}, {"parameters", json::array()}}}}}};
}

// `coins` is the price of one gift and `repeat` goes into the event's count; the minimum for
// webhooks is compared with their product.
EffectEvent gift(const char* name, std::uint64_t coins = 1, std::uint64_t repeat = 1, const char* user = "ana") {
  EffectEvent e;
  e.type = EventType::Gift;
  e.username = user;
  e.nickname = user;
  e.gift_name = name;
  e.coins = coins;
  e.count = repeat;
  return e;
}

// The nickname differs from the user name ("Nick ana" against "ana"), so a case can show which of
// the two a row matched. For likes, `count` is the number of likes in the event.
EffectEvent of(EventType type, const char* user = "ana", std::uint64_t count = 1, const char* text = "") {
  EffectEvent e;
  e.type = type;
  e.username = user;
  e.nickname = std::string("Nick ") + user;
  e.count = count;
  e.text = text;
  return e;
}

// Indices of the rows that fire, each repeated as many times as it fires.
std::vector<std::size_t> fired(const RuleSet& set, MatchState& state, const EffectEvent& e,
                               Clock::time_point now = Clock::time_point{}) {
  // A firing of row 3 with times 2 becomes 3, 3, so one list checks the rows, their order and
  // their counts. The default time is the clock's epoch, so time stands still unless a test passes
  // its own.
  std::vector<std::size_t> out;
  for (const Firing& f : match_event(set, state, e, now)) out.insert(out.end(), f.times, f.index);
  return out;
}

using Indices = std::vector<std::size_t>;

TEST(EffectRules, SingleEventsAgainstCustomRows) {
  struct Case {
    const char* what;
    json rows;
    EffectEvent event;
    Indices expected;
  };
  // Expected numbers are positions in the JSON array, and skipped rows keep theirs: in the last
  // case the follow row is still 2 after an unknown type and a number. The coin case shows that
  // the minimum is inclusive, as 15 coins meet 15 but not 16.
  const Case cases[] = {
      {"gift name without regard to case; empty is every gift; rows in their order",
       json::array({custom("NewGift", "rose"), custom("NewGift", "Lion"), custom("NewGift", "")}), gift("ROSE"), {0, 2}},
      {"accented gift names fold too", json::array({custom("NewGift", "étoile")}), gift("ÉTOILE"), {0}},
      {"a gift row never fires on a chat", json::array({custom("NewGift", "")}), of(EventType::Chat, "ana", 1, "x"), {}},
      {"webhook off: the row does nothing", json::array({custom("NewGift", "", webhook(false))}), gift("Rose"), {}},
      {"gift value is coins × repeat: 5 × 3 reaches 15",
       json::array({custom("NewGift", "", webhook(true, 15)), custom("NewGift", "", webhook(true, 16))}), gift("Rose", 5, 3), {0}},
      {"follow rows fire on every follow", json::array({custom("NewFollow", ""), custom("NewShare", "")}),
       of(EventType::Follow), {0}},
      {"share: the viewer's user name, '@' and case ignored",
       json::array({custom("NewShare", "@ANA"), custom("NewShare", "bob"), custom("NewShare", "")}), of(EventType::Share), {0, 2}},
      {"join: the nickname matches too", json::array({custom("NewJoin", "nick ana")}), of(EventType::Join), {0}},
      {"Other names the event it waits for; empty waits for nothing",
       json::array({custom("Other", "newfollow"), custom("Other", ""), custom("Other", "NewShare")}), of(EventType::Follow), {0}},
      {"unknown types and non-objects are skipped", json::array({custom("Nope", ""), 42, custom("NewFollow", "")}),
       of(EventType::Follow), {2}},
  };
  for (const Case& c : cases) {
    const RuleSet set = compile_rules(c.rows);
    // A fresh state for each case keeps counters and viewer memory from leaking into the next.
    MatchState state;
    EXPECT_EQ(fired(set, state, c.event), c.expected) << c.what;
  }
}

TEST(EffectRules, ChatTheMostPreciseMatchWins) {
  // Rows 0, 1 and 4 compete on how much of the message they match. The empty row 2 and the webhook
  // row 3 stand outside that contest, though row 3 still needs "gg" in the message.
  const json rows = json::array({
      custom("NewChat", "gg"),
      custom("NewChat", "GG WP"),
      custom("NewChat", ""),                  // every message
      custom("NewChat", "gg", webhook(true)),  // webhooks are all called
      custom("NewChat", "hello"),
  });
  const RuleSet set = compile_rules(rows);
  MatchState state;
  struct Case {
    const char* message;
    Indices expected;
  };
  // In "gg hello" the five letters of row 4 beat the two of row 0, so row 0 stays silent while
  // rows 2 and 3 fire beside the winner. "nothing here" contains none of the texts, which leaves
  // the empty row alone.
  const Case cases[] = {
      {"gg wp", {1, 2, 3}},            // the whole message
      {"well GG", {0, 2, 3}},          // only "gg" is found
      {"gg wp everyone", {1, 2, 3}},   // the longer text wins
      {"gg hello", {2, 3, 4}},         // "hello" is longer than "gg"
      {"nothing here", {2}},
  };
  for (const Case& c : cases) EXPECT_EQ(fired(set, state, of(EventType::Chat, "ana", 1, c.message)), c.expected) << c.message;

  // Two texts found equally well both fire.
  const RuleSet tie = compile_rules(json::array({custom("NewChat", "ab"), custom("NewChat", "cd")}));
  // Both texts are two letters long and both are contained, so neither outranks the other.
  EXPECT_EQ(fired(tie, state, of(EventType::Chat, "ana", 1, "ab cd")), (Indices{0, 1}));
}

TEST(EffectRules, LikesCountPerRowAndStartAgainAtEachConnection) {
  // Custom rows give likesEvery as text. Row 2 leaves it empty and fires in none of the steps,
  // which sets it apart from row 3 with "1".
  const RuleSet set = compile_rules(json::array({custom("NewLikes", "", {{"likesEvery", "10"}}),
                                                 custom("NewLikes", "", {{"likesEvery", "4"}}),
                                                 custom("NewLikes", "", {{"likesEvery", ""}}),
                                                 custom("NewLikes", "", {{"likesEvery", "1"}})}));
  MatchState state;
  // Row 3 fires for every like, at most ten times for one event.
  struct Step {
    std::uint64_t likes;
    Indices expected;
  };
  // The steps build on each other. Row 0 goes 4, 8, 12 and fires once, keeping 2; 25 more make 27,
  // so it fires twice and keeps 7. Row 1 turns the 25 into six firings and keeps 1, and row 3
  // stops at its limit of ten.
  const Step steps[] = {
      {4, {1, 3, 3, 3, 3}},
      {4, {1, 3, 3, 3, 3}},
      {4, {0, 1, 3, 3, 3, 3}},  // 12 likes: the ten of row 0 are reached
      {25, {0, 0, 1, 1, 1, 1, 1, 1, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3}},
  };
  for (const Step& s : steps) EXPECT_EQ(fired(set, state, of(EventType::Likes, "ana", s.likes)), s.expected) << s.likes;

  // Row 0 holds 7 likes now (37 % 10); a new connection forgets them.
  state.reset();
  // Without the reset, row 0 would reach 7 + 9 = 16 and fire. From zero it holds 9 and stays
  // silent, while row 1 fires twice for 8 of the 9 likes.
  EXPECT_EQ(fired(set, state, of(EventType::Likes, "ana", 9)), (Indices{1, 1, 3, 3, 3, 3, 3, 3, 3, 3, 3})) << "after reset";
  EXPECT_EQ(fired(set, state, of(EventType::Likes, "ana", 1)), (Indices{0, 3})) << "ten since the connection";
}

// Compiled rules hold no progress; the counters live in the state, and adopt() carries them over
// to a newly compiled set. It is therefore called after each compile.
TEST(EffectRules, EditingARowKeepsTheCountersOfUnchangedTriggers) {
  json rows = json::array({custom("NewLikes", "", {{"likesEvery", "10"}}), custom("NewLikes", "", {{"likesEvery", "10"}})});
  RuleSet set = compile_rules(rows);
  MatchState state;
  state.adopt(set);
  // Six likes are short of ten, so both rows now hold 6 without having fired.
  EXPECT_TRUE(fired(set, state, of(EventType::Likes, "ana", 6)).empty());
  // A new sound on row 0 and a new count on row 1.
  rows[0]["sound"] = "/tmp/x.wav";
  rows[1]["likesEvery"] = "5";
  set = compile_rules(rows);
  state.adopt(set);
  // Row 0 reaches 6 + 4 = 10. Row 1 has just 4 of its 5; had it kept its old 6, it would have
  // fired here as well.
  EXPECT_EQ(fired(set, state, of(EventType::Likes, "ana", 4)), (Indices{0})) << "row 0 had 6, row 1 starts from 0";
}

TEST(EffectRules, NativeTriggers) {
  const json rows = json::array({
      native({{"eventType", "NewGift"}, {"giftMatch", "names"}, {"giftNames", {"Rose", "Lion"}}}),
      native({{"eventType", "NewGift"}, {"giftMatch", "any"}}),
      native({{"eventType", "NewGift"}, {"giftMatch", "unmatched"}}),
      native({{"eventType", "NewGift"}, {"giftMatch", "names"}, {"giftNames", {"Donut"}}}, false),  // disabled
      native({{"eventType", "NewChat"}, {"chatContains", "Jump"}}),
      native({{"eventType", "NewChat"}, {"chatContains", ""}}),
  });
  const RuleSet set = compile_rules(rows);
  MatchState state;
  // Row 0 names the gift regardless of case and row 1 takes any gift. Row 2 stays silent because
  // an enabled row has named this one.
  EXPECT_EQ(fired(set, state, gift("rose")), (Indices{0, 1}));
  // "unmatched": no enabled row names the gift (the disabled one does not count).
  EXPECT_EQ(fired(set, state, gift("Donut")), (Indices{1, 2}));
  // Row 4 finds its text inside the message without regard to case, and row 5 with its empty text
  // fires on both messages.
  EXPECT_EQ(fired(set, state, of(EventType::Chat, "ana", 1, "please jump!")), (Indices{4, 5}));
  EXPECT_EQ(fired(set, state, of(EventType::Chat, "ana", 1, "hi")), (Indices{5}));
}

// Native triggers give likesEvery as a number. One state serves the whole test, since all three
// limits depend on what came before: like counters, viewers who already followed, and the time of
// a viewer's last share.
TEST(EffectRules, NativeLikeScopeOncePerUserAndCooldown) {
  const json rows = json::array({
      native({{"eventType", "NewLikes"}, {"likesEvery", 5}, {"likeScope", "global"}}),
      native({{"eventType", "NewLikes"}, {"likesEvery", 5}, {"likeScope", "perUser"}}),
      native({{"eventType", "NewFollow"}, {"oncePerUser", true}}),
      native({{"eventType", "NewShare"}, {"perUserCooldownSeconds", 2.5}}),
  });
  const RuleSet set = compile_rules(rows);
  MatchState state;
  EXPECT_TRUE(fired(set, state, of(EventType::Likes, "ana", 3)).empty());
  // The global row counts 3 + 3 = 6, fires once and keeps 1, while the per-user row has 3 for each
  // viewer. Two more likes from ana then bring her own count to 5 and the global one to just 3.
  EXPECT_EQ(fired(set, state, of(EventType::Likes, "bob", 3)), (Indices{0})) << "6 in all, 3 each";
  EXPECT_EQ(fired(set, state, of(EventType::Likes, "ana", 2)), (Indices{1})) << "ana reaches 5";

  EXPECT_EQ(fired(set, state, of(EventType::Follow, "ana")), (Indices{2}));
  // The same viewer following again is ignored, but bob's first follow still fires: the memory is
  // kept by viewer, not by row alone.
  EXPECT_TRUE(fired(set, state, of(EventType::Follow, "ana")).empty());
  EXPECT_EQ(fired(set, state, of(EventType::Follow, "bob")), (Indices{2}));

  // Times are passed in by hand, so the cooldown is tested without sleeping.
  const Clock::time_point t0{};
  EXPECT_EQ(fired(set, state, of(EventType::Share, "ana"), t0), (Indices{3}));
  EXPECT_TRUE(fired(set, state, of(EventType::Share, "ana"), t0 + 2s).empty());
  EXPECT_EQ(fired(set, state, of(EventType::Share, "bob"), t0 + 2s), (Indices{3})) << "each viewer has a cooldown";
  // 2.6 seconds after the share that fired, the 2.5 second cooldown is over. The refused share at
  // 2 seconds did not start it again, or this one would come just 0.6 seconds into a new cooldown
  // and be refused too.
  EXPECT_EQ(fired(set, state, of(EventType::Share, "ana"), t0 + 2600ms), (Indices{3}));
}

}  // namespace
}  // namespace vey::effects
