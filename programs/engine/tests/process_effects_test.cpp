// The real engine runs the selected profile's rows on the rehearsal feed:
// frames from a stand-in simulation server turn into webhook calls to a
// loopback receiver, in the order the events came.
#include <gtest/gtest.h>

#include <fstream>

#include "engine_process.h"
#include "fake_game.h"
#include "test_feed_server.h"
#include "webhook_receiver.h"

namespace vey::test {
namespace {

namespace fs = std::filesystem;

// Folds a reply into one value, the data or the error text, so a single comparison covers success
// and refusal alike.
json data_of(const json& reply) { return reply["ok"] == true ? reply["data"] : json(reply["error"]); }

// Builds a row whose only effect is its webhook: key and sound stay empty. The webhook's name is
// the type, a space and the match, so an empty match leaves a trailing space, as in "NewFollow ",
// which the expected bodies and journal lines repeat.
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
  // A caller that passes {} hands over a null json, not an empty object, and update throws on
  // null. Merging last lets extra replace a default: {"likesEvery", "10"} overrides the empty one.
  if (extra.is_object()) row.update(extra);
  return row;
}

// Each row has a path of its own, so the receiver's list tells which row ran. The tests use
// positions: 3 is the follow row, 4 the switched-off Lion row and 6 the end marker. Inserting a
// row before them shifts those indexes.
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
  // The stream is a temporary, closed at the end of the statement, so the file is complete before
  // an engine starts. It has to be written first, as the engine under test loads it at start.
  std::ofstream(dir / "interactions.json")
      << json{{"enabled", enabled}, {"selected", "Jeu"}, {"profiles", json::array({{{"name", "Jeu"}, {"rows", rows}}})}}.dump();
}

// Starts a rehearsal against the stand-in server and waits until the feed is connected.
void rehearse(EngineProcess& engine, TestFeedServer& server) {
  // The address is set before the rehearsal is switched on, so the engine connects to this server.
  // Waiting for the connected snapshot as well as the client keeps a test from sending frames the
  // engine is not ready to count.
  engine.request("set_settings", {{"ws_url", "ws://127.0.0.1:" + std::to_string(server.port())}});
  ASSERT_EQ(engine.request("simulation_mode", {{"enabled", true}})["ok"], true);
  ASSERT_TRUE(server.wait_for_clients(1));
  ASSERT_TRUE(engine.wait_for_snapshot(
      [](const json& s) { return s["states"]["websocket"]["status"] == "connected"; }));
}

// The simulated trigger of the last row: it marks the end of what a test sent.
std::string end_frame(const json& rows) {
  // The index and the row go together: a trigger whose row differs from the one at that index in
  // the profile is refused. Both must change if the marker row moves.
  return json{{"type", "interaction"}, {"profile", ""}, {"index", 6}, {"row", rows[6]}}.dump();
}

std::vector<std::string> targets(const WebhookReceiver& receiver) {
  std::vector<std::string> out;
  for (const auto& call : receiver.calls()) out.push_back(call.target);
  return out;
}

// Traced against rows_for: Rose matches "rose" whatever the case; "GG à tous" contains gg; the
// follow matches; 3 Lions at 50 coins make 150, past the minimum of 100, while the Lion row itself
// is off; 6 likes call nothing and 5 more make 11, past ten; "bonjour" matches nothing; ROSE
// matches again. That makes six calls.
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
  // Sent last, as calls are made in the order of the events: once /end has arrived, whatever the
  // earlier frames were going to call has been called.
  server.send(end_frame(rows));
  // Six calls from the frames and one from the end marker. The mismatched trigger adds none, or
  // /follow or /rose would show up once more in the list.
  ASSERT_TRUE(receiver.wait_for_calls(7));
  EXPECT_EQ(targets(receiver), (std::vector<std::string>{"/rose", "/chat", "/follow", "/big", "/likes", "/rose", "/end"}));

  const auto calls = receiver.calls();
  // Call 3 is the big gift: value is coins times repeat, 50 × 3 = 150. The space at the end of the
  // action is the one hook_row leaves.
  EXPECT_EQ(json::parse(calls[3].body),
            json::parse(R"({"event":"NewGift","action":"NewGift ","profile":"Jeu","test":false,
                            "user":{"username":"dee","nickname":"Dee"},
                            "gift":{"id":6,"name":"Lion","coins":50,"repeat":3,"value":150}})"));
  EXPECT_EQ(json::parse(calls[4].body)["likes"], 5) << "the like event that reached ten";
  // A simulated trigger is marked as a test and carries neither user nor gift.
  EXPECT_EQ(json::parse(calls[6].body), json::parse(R"({"event":"Other","action":"Other ","profile":"Jeu","test":true})"));
  // Waited for, because the engine can write this line only after it has the receiver's answer.
  // The two spaces are the trailing one of the name and the one before the closing quote.
  EXPECT_TRUE(engine.wait_for(
      [](const json& m) {
        if (m.value("kind", "") != "logs") return false;
        for (const json& e : m["entries"]) {
          if (e["text"] == "Webhook « Other  » appelé : réponse 200.") return true;
        }
        return false;
      }));
  // The mismatched trigger went out before the end marker, whose journal line has just been seen,
  // so its refusal is looked for among the messages already here.
  bool refused_row_logged = false;
  for (const json& m : engine.messages()) {
    if (m.value("kind", "") != "logs") continue;
    for (const json& e : m["entries"]) refused_row_logged |= e["text"] == "Action simulée ignorée : elle ne correspond plus au profil actif.";
  }
  EXPECT_TRUE(refused_row_logged);
}

// Two engines run one after the other against a single receiver, so the second part's list still
// begins with the call of the first.
TEST(EngineEffects, NothingRunsWhileSwitchedOffAndLikesCountAgainAtEachConnection) {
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
    // A simulated trigger runs even while the profile is switched off, so the marker still works,
    // and a list holding just /end proves that the frames before it called nothing.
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
    // Counted before the connection is dropped, so that the connected snapshot of the first
    // connection cannot satisfy the wait below.
    const std::size_t before = engine.message_count();
    server.drop_client();
    // Two clients in total over the server's life: the first one has just been dropped.
    ASSERT_TRUE(server.wait_for_clients(2));
    ASSERT_TRUE(engine.wait_for_snapshot(
        [](const json& s) { return s["states"]["websocket"]["status"] == "connected"; }, before));
    // Nine likes on each side of the break. A count carried over would reach 18 and call /likes;
    // starting again it stays at 9, below ten.
    server.send(R"({"type":"like","user":{"username":"eve"},"count":9})");
    server.send(end_frame(rows));
    // One /end from each part; a /likes would stand between them.
    ASSERT_TRUE(receiver.wait_for_calls(2));
    EXPECT_EQ(targets(receiver), (std::vector<std::string>{"/end", "/end"}));
  }
}


// A test waits before it runs, and that wait is what gives stop something to cancel. The test
// first checks the refusals, then starts and stops one row, then lets another one run.
TEST(EngineEffects, TestRunsARowOnceAfterThreeSecondsAndStopCancelsIt) {
  TempDir dir;
  WebhookReceiver receiver;
  const json rows = rows_for(receiver);
  write_profile(dir.path(), rows, true);
  EngineProcess engine(dir.path());
  struct Refusal {
    json data;
    const char* error;
  };
  // In order: a test without a row, a row with nothing to run, and a game request while the
  // selected profile is not a game's.
  const Refusal refusals[] = {
      {{{"action", "test"}}, "Action à tester invalide."},
      {{{"action", "test"}, {"row", {{"type", "NewGift"}, {"key", ""}, {"sound", ""}}}},
       "Cette action n’a ni touche, ni son, ni webhook à tester."},
      {{{"action", "game_sync"}}, "Le profil sélectionné n’est pas un profil de jeu."},
  };
  for (const Refusal& r : refusals) EXPECT_EQ(data_of(engine.request("interactions", r.data)), r.error) << r.data;

  // Tested while switched off and without a live: a test does not wait for either.
  // The webhook of row 4 is off; a test calls it all the same.
  const json model = data_of(engine.request("interactions", {{"action", "test"}, {"row", rows[4]}}));
  EXPECT_EQ(model["selected"], "Jeu");
  // Enabled in the file, yet not active, as there is neither a live nor a rehearsal.
  EXPECT_EQ(model["active"], false);
  // Sent right after the test request, while the row is still waiting to run.
  EXPECT_EQ(data_of(engine.request("interactions", {{"action", "stop"}}))["selected"], "Jeu");
  ASSERT_EQ(engine.request("interactions", {{"action", "test"}, {"row", rows[3]}})["ok"], true);
  ASSERT_TRUE(receiver.wait_for_calls(1));
  // The cancelled test was started first, so had it survived, /off would have arrived before
  // /follow.
  EXPECT_EQ(targets(receiver), (std::vector<std::string>{"/follow"})) << "the stopped test never ran";
  EXPECT_EQ(json::parse(receiver.calls()[0].body),
            json::parse(R"({"event":"NewFollow","action":"NewFollow ","profile":"Jeu","test":true})"));
}

// Follows one game profile from import to played effect: the engine sends a configuration, the
// game confirms it, live events become effect messages, and a row's own key press waits for the
// game to confirm that effect.
TEST(EngineEffects, AGameJoinsTheLinkAppliesTheProfileAndPlaysItsEffects) {
  // Key presses of the confirmed effects must not land on the developer's own screen.
  ::unsetenv("DISPLAY");
  TempDir dir;
  // The engine's own folder is kept apart from the files to import, as on a user's machine.
  const fs::path config = dir.path() / "config";
  fs::create_directories(config);
  // Chosen here and written to the settings before the engine starts, so that the fake game knows
  // where to join.
  const std::uint16_t port = free_loopback_port();
  std::ofstream(config / "settings.json") << json{{"game_link_port", port}}.dump();
  for (const char* name : {"balloon-party.json", "balloon-party.complement.json"}) {
    fs::copy_file(fs::path(VEY_ENGINE_FIXTURES) / name, dir.path() / name);
  }
  EngineProcess engine(config);
  // An import takes two steps: the preview reads the file and hands out an importId, and the
  // commit uses that identity to add the profile.
  const json preview = data_of(engine.request("interaction_import_preview", {{"path", (dir.path() / "balloon-party.json").string()}}));
  const json imported = data_of(engine.request(
      "interaction_import_commit", {{"importId", preview["importId"]}, {"mode", "new"}, {"name", "Ballons"}, {"target", ""}}));
  ASSERT_EQ(imported["profileKind"], "game") << imported;
  // The profile is selected but no game has joined yet, so the engine waits and lists no window.
  EXPECT_EQ(imported["gameSync"],
            json({{"status", "waiting"}, {"text", "En attente du jeu : lance-le avec son module Brindle activé."},
                  {"instances", json::array()}, {"instanceId", ""}}));

  FakeGame game(port);
  game.hello("win-1", "Balloon Party", "1.0.0");
  const auto configure = game.next();
  // next answers nullopt when the link closes or its read times out, so each answer is asserted
  // before it is used.
  ASSERT_TRUE(configure);
  EXPECT_EQ((*configure)["type"], "configure");
  EXPECT_EQ((*configure)["profile"], "Ballons");
  std::vector<std::string> effects;
  for (const json& e : (*configure)["effects"]) effects.push_back(e["nativeId"]);
  EXPECT_EQ(effects, (std::vector<std::string>{"balloons", "confetti", "special", "welcome"}));
  // The confirmation names the revision it applies to, which ties it to this configuration and not
  // to another one.
  game.send({{"type", "applied"}, {"revision", (*configure)["revision"]}});
  // Models without gameSync fall back to null, and indexing that temporary null gives null again,
  // so the comparison is false instead of an error.
  const auto sync_is = [&](const char* status) {
    return engine.wait_for_snapshot([&](const json& s) { return s["interactions"].value("gameSync", json())["status"] == status; });
  };
  ASSERT_TRUE(sync_is("applied"));

  // A rehearsal: the game's rows answer the live's events.
  TestFeedServer server;
  rehearse(engine, server);
  // The confirmed configuration alone is not enough to be sure: the gifts are sent once the engine
  // says the profile is active.
  ASSERT_TRUE(engine.wait_for_snapshot([](const json& s) { return s["interactions"]["active"] == true; }));
  server.send(R"({"type":"gift","user":{"username":"ana","nickname":"Ana"},"gift":{"id":5655,"name":"Rose","coins":1},"repeat":2})");
  server.send(R"({"type":"gift","user":{"username":"bo"},"gift":{"id":5269,"name":"TikTok","coins":1},"repeat":1})");
  // Rose plays special and the TikTok gift plays balloons, in the order they were sent; each is
  // read from the link as one message.
  const auto special = game.next();
  ASSERT_TRUE(special);
  EXPECT_EQ((*special)["type"], "effect");
  EXPECT_EQ((*special)["nativeId"], "special");
  EXPECT_EQ((*special)["event"], "NewGift");
  // One coin repeated twice gives a value of 2.
  EXPECT_EQ((*special)["gift"], json({{"id", 5655}, {"name", "Rose"}, {"coins", 1}, {"repeat", 2}, {"value", 2}}));
  const auto balloons = game.next();
  ASSERT_TRUE(balloons);
  EXPECT_EQ((*balloons)["nativeId"], "balloons");
  EXPECT_EQ((*balloons)["parameters"], json::parse(R"([{"id":"balloonCount","intValue":80},{"id":"colour","stringValue":"gold"}])"));
  // The frame carried no nickname, so the username takes its place.
  EXPECT_EQ((*balloons)["user"], json({{"username", "bo"}, {"nickname", "bo"}}));

  // The balloons row presses "j" once the game confirms; here there is no X
  // display, which the journal says.
  const std::string no_keys = "Touches indisponibles : aucun affichage X accessible (session Wayland ?). Les actions clavier sont ignorées.";
  // A journal line can arrive in a logs event or inside a snapshot, so both are searched. Messages
  // of another sort leave entries null and are read as an empty list.
  const auto has_line = [&](const json& m) {
    const json* entries = m.value("kind", "") == "logs" ? &m["entries"] : nullptr;
    if (const json* snapshot = snapshot_of(m)) entries = &(*snapshot)["logs"];
    for (const json& e : entries ? *entries : json::array()) {
      if (e["text"] == no_keys) return true;
    }
    return false;
  };
  // Has to be checked before the confirmation is sent: the effect message has already arrived, so
  // a key pressed without waiting for the game would have left its line by now.
  EXPECT_TRUE(std::ranges::none_of(engine.messages(), has_line));
  // Names the effect by the id the engine gave it, so the engine knows which row's key is now due.
  game.send({{"type", "triggered"}, {"id", (*balloons)["id"]}});
  EXPECT_TRUE(engine.wait_for(has_line));

  // "Actualiser" sends the configuration again; a window that is not open cannot be chosen.
  const json resent = data_of(engine.request("interactions", {{"action", "game_sync"}}));
  // Back to waiting although the game had applied the last configuration: the new one needs a
  // confirmation of its own.
  EXPECT_EQ(resent["gameSync"]["status"], "waiting");
  const auto again = game.next();
  ASSERT_TRUE(again);
  // The same profile sent again still gets the next revision number, so a late answer to the
  // former one can be told apart.
  EXPECT_EQ((*again)["revision"], (*configure)["revision"].get<int>() + 1);
  EXPECT_EQ(data_of(engine.request("interactions", {{"action", "game_target"}, {"instanceId", "win-9"}})),
            "Cette fenêtre de jeu n’est plus ouverte.");
  EXPECT_EQ(data_of(engine.request("interactions", {{"action", "game_target"}, {"instanceId", "win-1"}}))["gameSync"]["instanceId"],
            "win-1");
}

}  // namespace
}  // namespace vey::test
