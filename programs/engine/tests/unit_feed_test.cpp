// Frames of the rehearsal feed.
#include <gtest/gtest.h>

#include "feed.h"

namespace vey {
namespace {

TEST(FeedFrames, ReadsEveryKnownType) {
  const auto like = parse_feed_frame(R"({"type":"like","user":{"username":"@ana","nickname":"Ana"},"count":15})");
  ASSERT_TRUE(like);
  EXPECT_EQ(like->kind, FeedKind::Like);
  EXPECT_EQ(like->count, 15u);
  EXPECT_EQ(like->user.username, "ana");
  EXPECT_EQ(like->user.nickname, "Ana");

  const auto chat = parse_feed_frame(
      R"({"type":"chat","user":{"username":"bo","follower":true,"team_level":3},"text":"  salut\ntout le monde "})");
  ASSERT_TRUE(chat);
  EXPECT_EQ(chat->kind, FeedKind::Chat);
  EXPECT_EQ(chat->text, "salut tout le monde");
  EXPECT_EQ(chat->user.nickname, "bo");
  EXPECT_TRUE(chat->user.follower);
  EXPECT_EQ(chat->user.team_level, 3u);

  const auto gift =
      parse_feed_frame(R"({"type":"gift","user":{"username":"cy"},"gift":{"id":5655,"name":"Rose","coins":1},"repeat":3})");
  ASSERT_TRUE(gift);
  EXPECT_EQ(gift->kind, FeedKind::Gift);
  EXPECT_EQ(gift->gift_name, "Rose");
  EXPECT_EQ(gift->count, 3u);

  const auto row = parse_feed_frame(R"({"type":"interaction","profile":"Principal","index":2,"row":{"type":"NewGift"}})");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->kind, FeedKind::Interaction);
  EXPECT_EQ(row->index, 2u);

  for (const char* kind : {"follow", "join", "share"}) {
    EXPECT_TRUE(parse_feed_frame(std::string(R"({"type":")") + kind + R"(","user":{"username":"dee"}})")) << kind;
  }
  // A count of viewers may be zero (everybody left).
  for (std::uint64_t count : {0u, 40u}) {
    const auto viewers = parse_feed_frame(R"({"type":"viewers","count":)" + std::to_string(count) + "}");
    ASSERT_TRUE(viewers);
    EXPECT_EQ(viewers->kind, FeedKind::Viewers);
    EXPECT_EQ(viewers->count, count);
  }
  // Defaults: a like without count is one like, a gift without repeat one gift.
  EXPECT_EQ(parse_feed_frame(R"({"type":"like","user":{"username":"a"}})")->count, 1u);
}

TEST(FeedFrames, IgnoresUnknownAndMisshapenFrames) {
  for (const char* frame : {
           R"({"type":"poll","user":{"username":"a"}})",
           R"({"user":{"username":"a"}})",
           R"({"type":"like","user":{"username":""}})",
           R"({"type":"like","user":{"nickname":"no user name"}})",
           R"({"type":"like","user":{"username":"a"},"count":0})",
           R"({"type":"like","user":{"username":"a"},"count":-5})",
           R"({"type":"like","user":{"username":"a"},"count":1.5})",
           R"({"type":"like","user":{"username":"a"},"count":99999999})",
           R"({"type":"chat","user":{"username":"a"}})",
           R"({"type":"chat","user":{"username":"a"},"text":"   "})",
           R"({"type":"gift","user":{"username":"a"},"gift":{"id":1,"name":"Rose"}})",
           R"({"type":"interaction","profile":"P","index":-1,"row":{}})",
           R"({"type":"interaction","profile":"P","index":0})",
           R"({"type":"viewers"})",
           R"({"type":"viewers","count":-1})",
           R"({"type":"viewers","count":"12"})",
           "[1]",
           "not json",
       }) {
    EXPECT_FALSE(parse_feed_frame(frame)) << frame;
  }
}

TEST(FeedFrames, CleansTextsBeforeTheyReachTheLog) {
  EXPECT_EQ(clean_feed_text("a\x01" "b\tc\x7f", 100), "a b c");
  EXPECT_EQ(clean_feed_text("ééé", 5), "éé");  // never cuts inside a character
}

}  // namespace
}  // namespace vey
