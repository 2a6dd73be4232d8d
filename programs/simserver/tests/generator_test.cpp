/*
 * Checks how rates become events: that Credit releases whole events on the tick they are due, and
 * that EventGenerator turns rates into feed frames with matching counts. Most tests step a seeded
 * generator through ticks of 0.1 s, parse the frames it returns and look at totals, shapes or
 * viewers. Where chance decides how many frames of a kind appear, they ask only for more than
 * zero.
 */
#include "generator.h"

#include <gtest/gtest.h>

#include <map>

#include "json_guard.h"

namespace simserver {
namespace {

// In seconds, the unit tick and take expect; the expected totals below rest on this length.
constexpr double kTick = 0.1;

// Tallies frames by their "type". A frame that does not parse fails the test and is left out, and
// one without a type is counted under an empty name.
std::map<std::string, int> frames_by_type(const TickOutput& out) {
  std::map<std::string, int> types;
  for (const auto& frame : out.frames) {
    const auto value = parse_json(frame);
    EXPECT_TRUE(value && value->is_object()) << frame;
    if (value) types[value->value("type", "")] += 1;
  }
  return types;
}

// At 0.5/s each tick earns 0.05, so 19 ticks reach 0.95 and give nothing while the 20th gives one
// event. At 0.3/s, 33 ticks make 0.99 and 34 make 1.02. As 0.1 has no exact binary form, cases
// that land on a whole number also catch rounding that delays an event by a tick.
TEST(Credit, FractionalRatesComeOutOnTime) {
  struct Case {
    double rate;
    int ticks;            // of 0.1 s
    std::uint64_t total;  // events due after that many ticks
  };
  const Case cases[] = {
      {0.5, 19, 0}, {0.5, 20, 1}, {0.5, 40, 2}, {0.3, 33, 0}, {0.3, 34, 1},
      {3, 10, 3},   {2.5, 4, 1},  {0, 100, 0},  {200, 1, 20}, {10000, 7, 7000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.rate << "/s over " << c.ticks << " ticks");
    Credit credit;
    std::uint64_t total = 0;
    for (int i = 0; i < c.ticks; ++i) total += credit.take(c.rate, kTick);
    EXPECT_EQ(total, c.total);
  }
}

// One tick at full rates is 10000 × 0.1 = 1000 likes, carried by a single frame with count 1000,
// but 200 × 0.1 = 20 chats and 20 follows, each in its own frame.
TEST(EventGenerator, BatchesLikesIntoOneFramePerTick) {
  EventGenerator generator(1);
  const Rates full{10000, 200, 200};
  const auto out = generator.tick(full, kTick);
  EXPECT_EQ(out.added.likes, 1000u);
  EXPECT_EQ(out.added.messages, 20u);
  EXPECT_EQ(out.added.follows, 20u);
  const auto types = frames_by_type(out);
  EXPECT_EQ(types.at("like"), 1);
  EXPECT_EQ(types.at("chat"), 20);
  EXPECT_EQ(types.at("follow"), 20);

  // Relies on the like frame coming first in the tick.
  const auto like = parse_json(out.frames.front());
  ASSERT_TRUE(like);
  EXPECT_EQ((*like)["type"], "like");
  EXPECT_EQ((*like)["count"], 1000);
}

TEST(EventGenerator, GiftsFlowWithABusyChatAndStayModest) {
  EventGenerator generator(2);
  Counts total;
  std::map<std::string, int> types;
  for (int i = 0; i < 100; ++i) {  // ten seconds
    const auto out = generator.tick(Rates{10000, 200, 200}, kTick);
    total.gifts += out.added.gifts;
    for (const auto& [type, n] : frames_by_type(out)) types[type] += n;
  }
  // 100 ticks of 0.1 s at two a second make 20.
  EXPECT_EQ(total.gifts, 20u);  // capped at two a second
  EXPECT_EQ(types["gift"], 20);
  EXPECT_GT(types["join"], 0);
  EXPECT_GT(types["share"], 0);

  // With all rates at zero nothing may appear, so gifts, joins and shares cannot come on their
  // own.
  EventGenerator quiet(3);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(quiet.tick(Rates{0, 0, 0}, kTick).frames.size(), 0u);
}

// Compares the frames' full text and order at each tick, so any random draw taken from outside the
// seed breaks it.
TEST(EventGenerator, SameSeedPlaysTheSameAudience) {
  EventGenerator a(42);
  EventGenerator b(42);
  for (int i = 0; i < 30; ++i) {
    EXPECT_EQ(a.tick(Rates{50, 20, 5}, kTick).frames, b.tick(Rates{50, 20, 5}, kTick).frames);
  }
}

TEST(EventGenerator, FramesHaveTheFeedShape) {
  EventGenerator generator(4);
  for (int i = 0; i < 20; ++i) {
    for (const auto& frame : generator.tick(Rates{10000, 200, 200}, kTick).frames) {
      const auto value = parse_json(frame);
      ASSERT_TRUE(value) << frame;
      const auto& user = (*value)["user"];
      EXPECT_TRUE(user["username"].is_string() && user["nickname"].is_string()) << frame;
      const auto type = (*value)["type"].get<std::string>();
      if (type == "like") {
        // The JSON parser stores an integer without a minus sign as unsigned, so this rules out
        // negative numbers and fractions alike.
        EXPECT_TRUE((*value)["count"].is_number_unsigned()) << frame;
      } else if (type == "chat") {
        EXPECT_TRUE((*value)["text"].is_string()) << frame;
      } else if (type == "gift") {
        const auto& gift = (*value)["gift"];
        EXPECT_TRUE(gift["id"].is_number_unsigned() && gift["name"].is_string() && gift["coins"].is_number_unsigned())
            << frame;
        EXPECT_GE((*value)["repeat"].get<int>(), 1) << frame;
      } else {
        EXPECT_TRUE(type == "follow" || type == "join" || type == "share") << frame;
        // Two members means "type" and "user" and nothing else.
        EXPECT_EQ(value->size(), 2u) << frame;
      }
    }
  }
}

// The voice chat's filters read who a viewer is; a rehearsal must give each
// of them someone to let through, and a viewer stays who they are.
TEST(EventGenerator, ViewersCarryWhoTheyAreToTheStreamer) {
  EventGenerator generator(5);
  std::map<std::string, nlohmann::json> seen;  // user name → user object
  std::map<std::string, int> chats_with;       // attribute → chat frames carrying it
  int plain_chats = 0;
  for (int i = 0; i < 200; ++i) {  // twenty seconds at full rates
    for (const auto& frame : generator.tick(Rates{10000, 200, 200}, kTick).frames) {
      const auto value = parse_json(frame);
      ASSERT_TRUE(value) << frame;
      const auto& user = (*value)["user"];
      const auto name = user["username"].get<std::string>();
      // emplace keeps an existing entry, so known is the user object from the viewer's first
      // frame, and each later frame is compared with that one.
      const auto [known, added] = seen.emplace(name, user);
      EXPECT_EQ(known->second, user) << "the same viewer, other attributes: " << frame;
      // The comparison above covers frames of every type; the tallies below are for chat only.
      if ((*value)["type"] != "chat") continue;
      // Two members are username and nickname alone, hence a viewer with no attributes.
      if (user.size() == 2) ++plain_chats;
      for (const char* flag : {"follower", "subscriber", "moderator"}) {
        // A flag is either absent or true, never false. contains comes first because operator[] on
        // a const object requires the key to exist.
        if (user.contains(flag)) {
          EXPECT_EQ(user[flag], true) << frame;
          ++chats_with[flag];
        }
      }
      if (user.contains("team_level")) {
        EXPECT_TRUE(user["team_level"].is_number_unsigned() && user["team_level"] >= 1 && user["team_level"] <= 1000)
            << frame;
        ++chats_with["team_level"];
      }
      if (user.contains("top_gifter_rank")) {
        EXPECT_TRUE(user["top_gifter_rank"].is_number_unsigned() && user["top_gifter_rank"] >= 1 &&
                    user["top_gifter_rank"] <= 10)
            << frame;
        ++chats_with["top_gifter_rank"];
      }
    }
  }
  // Each attribute must turn up in at least one chat frame within the 200 ticks; how often is left
  // open.
  for (const char* attribute : {"follower", "subscriber", "moderator", "team_level", "top_gifter_rank"}) {
    EXPECT_GT(chats_with[attribute], 0) << attribute;
  }
  EXPECT_GT(plain_chats, 0) << "most of an audience is nobody in particular";
}

}  // namespace
}  // namespace simserver
