// Chat messages reach the studio's voice queue as "tts_chat" events, with
// what its filters need to know about the author, and only while the studio
// has switched the feature on.
#include <gtest/gtest.h>

#include "engine_process.h"
#include "test_feed_server.h"

namespace vey::test {
namespace {

std::string chat(const std::string& user, const std::string& text, json extra = json::object()) {
  json author{{"username", user}};
  author.update(extra);
  return json{{"type", "chat"}, {"user", author}, {"text", text}}.dump();
}

TEST(EngineVoiceChat, EventsCarryTheAuthorAndFlowOnlyWhileSwitchedOn) {
  TempDir dir;
  TestFeedServer server;
  EngineProcess engine(dir.path());
  engine.request("set_settings", {{"ws_url", "ws://127.0.0.1:" + std::to_string(server.port())}});
  engine.request("simulation_mode", {{"enabled", true}});
  ASSERT_TRUE(server.wait_for_clients(1));
  ASSERT_TRUE(engine.wait_for_snapshot([](const json& s) { return s["states"]["websocket"]["status"] == "connected"; }));

  // Off at start: logged, not forwarded.
  server.send(chat("ann", "avant"));
  ASSERT_TRUE(logged(engine, "Message de @ann : avant"));

  ASSERT_EQ(engine.request("tts_chat", {{"enabled", true}})["data"]["enabled"], true);
  server.send(chat("bo", "coucou", {{"nickname", "Bo"}, {"follower", true}, {"subscriber", true},
                                    {"moderator", true}, {"team_level", 7}, {"top_gifter_rank", 2}}));
  const auto voiced = engine.wait_for([](const json& m) { return m.value("kind", "") == "tts_chat"; });
  ASSERT_TRUE(voiced);
  EXPECT_EQ((*voiced)["data"], json({{"text", "coucou"}, {"username", "bo"}, {"nickname", "Bo"}, {"follower", true},
                                     {"subscriber", true}, {"moderator", true}, {"teamLevel", 7}, {"topGifterRank", 2}}));

  ASSERT_EQ(engine.request("tts_chat", {{"enabled", false}})["data"]["enabled"], false);
  server.send(chat("cy", "après"));
  ASSERT_TRUE(logged(engine, "Message de @cy : après"));
  ASSERT_EQ(engine.request("tts_chat", {{"enabled", true}})["data"]["enabled"], true);
  server.send(chat("dee", "fin"));
  ASSERT_TRUE(engine.wait_for([](const json& m) { return m.value("kind", "") == "tts_chat" && m["data"]["text"] == "fin"; }));

  // Without team level or rank, the members are absent, not null.
  std::vector<json> spoken;
  for (const json& m : engine.messages()) {
    if (m.value("kind", "") == "tts_chat") spoken.push_back(m["data"]);
  }
  ASSERT_EQ(spoken.size(), 2u);
  EXPECT_EQ(spoken[1], json({{"text", "fin"}, {"username", "dee"}, {"nickname", "dee"}, {"follower", false},
                             {"subscriber", false}, {"moderator", false}}));
}

// The studio silences its voice chat when the live it reads is a new
// connection, never for the other changes that raise the generation.
TEST(EngineVoiceChat, SnapshotsCountLiveConnectionsApartFromOtherChanges) {
  TempDir dir;
  TestFeedServer server;
  EngineProcess engine(dir.path(), {"--live-feed-fixture"});
  const json before = engine.request("snapshot")["data"];
  EXPECT_EQ(before["live_connection"], 0);

  ASSERT_EQ(engine.request("set_settings", {{"ws_url", local_url(server.port())}})["ok"], true);
  ASSERT_EQ(engine.request("connect", {{"username", "creator"}})["ok"], true);
  ASSERT_TRUE(server.wait_for_clients(1));
  const auto joined = engine.wait_for_snapshot([](const json& s) { return s["states"]["tiktok"]["status"] == "connected"; });
  ASSERT_TRUE(joined);
  const json first = (*joined)["live_connection"];
  ASSERT_TRUE(first.is_number_unsigned()) << joined->dump();
  EXPECT_GT(first.get<std::uint64_t>(), 0u);

  // Other changes move the generation on, not the connection.
  ASSERT_EQ(engine.request("set_settings", {{"use_api", false}})["ok"], true);
  const json changed = engine.request("snapshot")["data"];
  EXPECT_GT(changed["generation"].get<std::uint64_t>(), (*joined)["generation"].get<std::uint64_t>());
  EXPECT_EQ(changed["live_connection"], first);

  // The feed dropped and joined again: another connection.
  const std::size_t mark = engine.message_count();
  server.drop_client();
  ASSERT_TRUE(server.wait_for_clients(2));
  ASSERT_TRUE(engine.wait_for_snapshot(
      [&](const json& s) { return s["live_connection"].is_number_unsigned() && s["live_connection"].get<std::uint64_t>() > first.get<std::uint64_t>(); },
      mark));

  // And so is a live stopped and started again.
  engine.request("disconnect");
  const json idle = engine.request("snapshot")["data"];
  ASSERT_EQ(engine.request("connect", {{"username", "creator"}})["ok"], true);
  ASSERT_TRUE(engine.wait_for_snapshot([&](const json& s) {
    return s["states"]["tiktok"]["status"] == "connected" && s["live_connection"].get<std::uint64_t>() > idle["live_connection"].get<std::uint64_t>();
  }));
}

}  // namespace
}  // namespace vey::test
