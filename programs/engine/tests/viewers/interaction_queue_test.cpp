// The interactions of a real live reach the points server exactly once,
// in order, across an outage of the server and a kill -9 of the engine;
// a rehearsal sends nothing.
#include "test_feed_server.h"
#include "viewer_fixture.h"

namespace vey::test {
namespace {

using namespace std::chrono_literals;

std::string ws_url(std::uint16_t port) { return "ws://127.0.0.1:" + std::to_string(port); }

// Metrics arrive alone or inside a snapshot.
bool wait_metrics(EngineProcess& engine, const char* name, int value) {
  return engine
      .wait_for(
          [&](const json& m) {
            const json* data = nullptr;
            if (m.value("kind", "") == "metrics") data = &m["data"];
            if (const json* s = snapshot_of(m)) data = &(*s)["metrics"];
            return data && data->contains(name) && (*data)[name] == value;
          },
          0, 60s)
      .has_value();
}

void start_live(EngineProcess& engine, TestFeedServer& feed, PointsServerFixture& points, int clients) {
  ASSERT_EQ(engine.request("set_settings", {{"ws_url", ws_url(feed.port())}, {"api_url", points.api_url()}})["ok"],
            true);
  ASSERT_EQ(engine.request("connect", {{"username", "korrin"}})["ok"], true);
  ASSERT_TRUE(feed.wait_for_clients(clients));
  ASSERT_TRUE(engine.wait_for_snapshot([](const json& s) { return s["states"]["tiktok"]["status"] == "connected"; }));
}

std::string chat(const std::string& who, int n) {
  return json{{"type", "chat"}, {"user", {{"username", who}}}, {"text", "message " + std::to_string(n)}}.dump();
}

// Waits until the server's counter of the viewer reads `value`.
bool server_reaches(PointsServerFixture& points, const std::string& who, const char* counter, const std::string& value) {
  const auto deadline = std::chrono::steady_clock::now() + 90s;
  while (std::chrono::steady_clock::now() < deadline) {
    try {
      const json account = points.account(who);
      if (!account.is_null() && account["counters"][counter] == value) return true;
    } catch (const std::exception&) {
      // The server is still starting.
    }
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

TEST(InteractionQueue, DeliveredOnceInOrderAcrossAServerOutageAndAKilledEngine) {
  PointsServerFixture points;
  const unsigned short port = free_loopback_port();
  points.start({}, port);
  points.stop();  // the server's port is known; it is away while the live begins
  TestFeedServer feed;
  {
    EngineProcess engine(points.engine_dir(), {"--live-feed-fixture"});
    ASSERT_NO_FATAL_FAILURE(start_live(engine, feed, points, 1));
    for (int i = 0; i < 30; ++i) feed.send(chat("ana", i));
    for (int i = 0; i < 10; ++i) feed.send(R"({"type":"like","user":{"username":"bo"},"count":7})");
    ASSERT_TRUE(wait_metrics(engine, "likes", 70));
    ASSERT_TRUE(engine.wait_for_snapshot([](const json& s) { return s["states"]["api"]["status"] == "waiting"; }));
    engine.kill();  // kill -9: what was queued is in the engine's folder
  }
  EngineProcess engine(points.engine_dir(), {"--live-feed-fixture"});
  ASSERT_NO_FATAL_FAILURE(start_live(engine, feed, points, 2));
  for (int i = 30; i < 50; ++i) feed.send(chat("ana", i));
  feed.send(R"({"type":"gift","user":{"username":"dee"},"gift":{"id":5655,"name":"Rose","coins":5},"repeat":2})");
  ASSERT_TRUE(wait_metrics(engine, "comments", 20));

  points.start({}, port);
  EXPECT_TRUE(server_reaches(points, "ana", "comments_count", "50"));
  EXPECT_TRUE(server_reaches(points, "bo", "likes_count", "70"));
  EXPECT_TRUE(server_reaches(points, "dee", "coins_count", "10"));
  ASSERT_TRUE(engine.wait_for_snapshot([](const json& s) { return s["states"]["api"]["status"] == "connected"; }));

  // A second outage, then a rehearsal on the same feed: the rehearsal's
  // interactions must never reach the server.
  points.stop();
  for (int i = 50; i < 60; ++i) feed.send(chat("ana", i));
  ASSERT_TRUE(wait_metrics(engine, "comments", 30));
  ASSERT_EQ(engine.request("disconnect")["ok"], true);
  const std::size_t rehearsal = engine.message_count();
  ASSERT_EQ(engine.request("simulation_mode", {{"enabled", true}})["ok"], true);
  ASSERT_TRUE(feed.wait_for_clients(3));
  ASSERT_TRUE(engine.wait_for_snapshot(
      [](const json& s) { return s["simulation_mode"] == true && s["states"]["websocket"]["status"] == "connected"; },
      rehearsal));
  feed.send(chat("repetition", 1));
  ASSERT_TRUE(wait_metrics(engine, "comments", 1));
  ASSERT_EQ(engine.request("simulation_mode", {{"enabled", false}})["ok"], true);
  ASSERT_EQ(engine.request("connect", {{"username", "korrin"}})["ok"], true);
  ASSERT_TRUE(feed.wait_for_clients(4));
  ASSERT_TRUE(engine.wait_for_snapshot([](const json& s) { return s["states"]["tiktok"]["status"] == "connected"; }));
  feed.send(chat("ana", 60));
  ASSERT_TRUE(wait_metrics(engine, "comments", 1));

  points.start({}, port);
  EXPECT_TRUE(server_reaches(points, "ana", "comments_count", "61"));
  EXPECT_TRUE(points.account("repetition").is_null());
  // Nothing comes twice: the counts stay put once everything is delivered.
  ASSERT_TRUE(engine.wait_for_snapshot([](const json& s) { return s["states"]["api"]["status"] == "connected"; }));
  EXPECT_EQ(points.account("ana")["counters"]["comments_count"], "61");
  EXPECT_EQ(points.account("bo")["counters"]["likes_count"], "70");
}

// The seeded "lina_dessine" is TikTok id 7212345678901234567 with 120 points.
// Another TikTok id takes that name and sends a gift, while the former
// holder comes back under a new name: each keeps their own points.
TEST(InteractionQueue, PointsFollowTheTikTokIdNotTheUserName) {
  PointsServerFixture points;
  points.start();
  TestFeedServer feed;
  EngineProcess engine(points.engine_dir(), {"--live-feed-fixture"});
  ASSERT_NO_FATAL_FAILURE(start_live(engine, feed, points, 1));
  feed.send(R"({"type":"gift","user":{"username":"lina_dessine","user_id":"7333333333333333333"},)"
            R"("gift":{"id":5655,"name":"Rose","coins":500},"repeat":1})");
  feed.send(R"({"type":"chat","user":{"username":"lina_nouvelle","user_id":"7212345678901234567"},"text":"coucou"})");
  ASSERT_TRUE(server_reaches(points, "lina_nouvelle", "comments_count", "43"));
  ASSERT_TRUE(server_reaches(points, "lina_dessine", "coins_count", "500"));
  const json former = points.account("lina_nouvelle");
  EXPECT_EQ(former["counters"]["points_balance"], "120");
  EXPECT_EQ(former["tiktok_user_id"], "7212345678901234567");
  const json newcomer = points.account("lina_dessine");
  EXPECT_EQ(newcomer["counters"]["points_balance"], "500");
  EXPECT_EQ(newcomer["tiktok_user_id"], "7333333333333333333");
}

}  // namespace
}  // namespace vey::test
