// The real engine runs the selected profile's rows on the rehearsal feed:
// frames from a stand-in simulation server turn into webhook calls to a
// loopback receiver, in the order the events came.
#include <gtest/gtest.h>

#include <fstream>

#include "engine_process.h"
#include "test_feed_server.h"
#include "webhook_receiver.h"

namespace vey::test {
namespace {

json hook_row(const char* type, const char* match, const std::string& url, json extra = json::object(),
              bool enabled = true, std::uint64_t min_coins = 0) {
  json row{{"type", type},
           {"match", match},
           {"likesEvery", ""},
           {"key", ""},
           {"hold", 0},
           {"sound", ""},
           {"volume", 1},
           {"webhook", {{"url", url}, {"name", std::string(type) + " " + match}, {"enabled", enabled}, {"minCoins", min_coins}}}};
  if (extra.is_object()) row.update(extra);
  return row;
}

json rows_for(const WebhookReceiver& receiver) {
  return json::array({
      hook_row("NewGift", "rose", receiver.url("/rose")),
      hook_row("NewChat", "gg", receiver.url("/chat")),
      hook_row("NewGift", "", receiver.url("/big"), {}, true, 100),
      hook_row("NewFollow", "", receiver.url("/follow")),
      hook_row("NewGift", "Lion", receiver.url("/off"), {}, false),
      hook_row("NewLikes", "", receiver.url("/likes"), {{"likesEvery", "10"}}),
      hook_row("Other", "", receiver.url("/end")),  // never matches: only a simulated trigger runs it
  });
}

void write_profile(const std::filesystem::path& dir, const json& rows, bool enabled) {
  std::ofstream(dir / "interactions.json")
      << json{{"enabled", enabled}, {"selected", "Jeu"}, {"profiles", json::array({{{"name", "Jeu"}, {"rows", rows}}})}}.dump();
}

// Starts a rehearsal against the stand-in server and waits until the feed is connected.
void rehearse(EngineProcess& engine, TestFeedServer& server) {
  engine.request("set_settings", {{"ws_url", "ws://127.0.0.1:" + std::to_string(server.port())}});
  ASSERT_EQ(engine.request("simulation_mode", {{"enabled", true}})["ok"], true);
  ASSERT_TRUE(server.wait_for_clients(1));
  ASSERT_TRUE(engine.wait_for_snapshot(
      [](const json& s) { return s["states"]["websocket"]["status"] == "connected"; }));
}

// The simulated trigger of the last row: it marks the end of what a test sent.
std::string end_frame(const json& rows) {
  return json{{"type", "interaction"}, {"profile", ""}, {"index", 6}, {"row", rows[6]}}.dump();
}

std::vector<std::string> targets(const WebhookReceiver& receiver) {
  std::vector<std::string> out;
  for (const auto& call : receiver.calls()) out.push_back(call.target);
  return out;
}

const char* kFrames[] = {
    R"({"type":"gift","user":{"username":"ana"},"gift":{"id":5655,"name":"Rose","coins":1},"repeat":1})",
    R"({"type":"chat","user":{"username":"bo"},"text":"GG à tous"})",
    R"({"type":"follow","user":{"username":"cy"}})",
    R"({"type":"gift","user":{"username":"dee","nickname":"Dee"},"gift":{"id":6,"name":"Lion","coins":50},"repeat":3})",
    R"({"type":"like","user":{"username":"eve"},"count":6})",
    R"({"type":"like","user":{"username":"eve"},"count":5})",
    R"({"type":"chat","user":{"username":"bo"},"text":"bonjour"})",
    R"({"type":"gift","user":{"username":"ana"},"gift":{"id":5655,"name":"ROSE","coins":1},"repeat":1})",
};

TEST(EngineEffects, RehearsalEventsCallTheRightWebhooksInOrder) {
  TempDir dir;
  WebhookReceiver receiver;
  TestFeedServer server;
  const json rows = rows_for(receiver);
  write_profile(dir.path(), rows, true);
  EngineProcess engine(dir.path());
  rehearse(engine, server);

  for (const char* frame : kFrames) server.send(frame);
  // A simulated trigger whose row is not the engine's own runs nothing.
  server.send(json{{"type", "interaction"}, {"profile", ""}, {"index", 3}, {"row", rows[0]}}.dump());
  server.send(end_frame(rows));
  ASSERT_TRUE(receiver.wait_for_calls(7));
  EXPECT_EQ(targets(receiver), (std::vector<std::string>{"/rose", "/chat", "/follow", "/big", "/likes", "/rose", "/end"}));

  const auto calls = receiver.calls();
  EXPECT_EQ(json::parse(calls[3].body),
            json::parse(R"({"event":"NewGift","action":"NewGift ","profile":"Jeu","test":false,
                            "user":{"username":"dee","nickname":"Dee"},
                            "gift":{"id":6,"name":"Lion","coins":50,"repeat":3,"value":150}})"));
  EXPECT_EQ(json::parse(calls[4].body)["likes"], 5) << "the like event that reached ten";
  EXPECT_EQ(json::parse(calls[6].body), json::parse(R"({"event":"Other","action":"Other ","profile":"Jeu","test":true})"));
  EXPECT_TRUE(engine.wait_for(
      [](const json& m) {
        if (m.value("kind", "") != "logs") return false;
        for (const json& e : m["entries"]) {
          if (e["text"] == "Webhook « Other  » appelé : réponse 200.") return true;
        }
        return false;
      }));
  bool refused_row_logged = false;
  for (const json& m : engine.messages()) {
    if (m.value("kind", "") != "logs") continue;
    for (const json& e : m["entries"]) refused_row_logged |= e["text"] == "Action simulée ignorée : elle ne correspond plus au profil actif.";
  }
  EXPECT_TRUE(refused_row_logged);
}

TEST(EngineEffects, NothingRunsWhileTheSwitchIsOffOrOutsideALive) {
  TempDir dir;
  WebhookReceiver receiver;
  const json rows = rows_for(receiver);
  {
    // Switched off: the events of the rehearsal call nothing.
    write_profile(dir.path(), rows, false);
    TestFeedServer server;
    EngineProcess engine(dir.path());
    rehearse(engine, server);
    for (const char* frame : kFrames) server.send(frame);
    server.send(end_frame(rows));
    ASSERT_TRUE(receiver.wait_for_calls(1));
    EXPECT_EQ(targets(receiver), (std::vector<std::string>{"/end"}));
  }
  {
    // Switched on, and the feed goes away: a new connection counts likes from zero.
    write_profile(dir.path(), rows, true);
    TestFeedServer server;
    EngineProcess engine(dir.path());
    rehearse(engine, server);
    server.send(R"({"type":"like","user":{"username":"eve"},"count":9})");
    const std::size_t before = engine.message_count();
    server.drop_client();
    ASSERT_TRUE(server.wait_for_clients(2));
    ASSERT_TRUE(engine.wait_for_snapshot(
        [](const json& s) { return s["states"]["websocket"]["status"] == "connected"; }, before));
    server.send(R"({"type":"like","user":{"username":"eve"},"count":9})");
    server.send(end_frame(rows));
    ASSERT_TRUE(receiver.wait_for_calls(2));
    EXPECT_EQ(targets(receiver), (std::vector<std::string>{"/end", "/end"}));
  }
}

}  // namespace
}  // namespace vey::test
