// The overlay operations through the real engine, with its publications
// recorded in a file of the config folder (test fixture switch) and a
// stand-in simulation server playing the rehearsal feed.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <thread>

#include "engine_process.h"
#include "test_feed_server.h"

namespace vey::test {
namespace {

// Starts a real engine process per scenario and checks what its overlay operations answer, store
// and publish. A scenario takes a fresh config folder, writes auth.json when an account is needed,
// and only then constructs the EngineProcess. Requests go through ok() when they must succeed and
// through engine.request() when a refusal is expected. Publications are read back from the
// recording file in the same folder, so those checks poll with wait_recording() instead of reading
// once. The account name in auth.json decides which streamer the requests may name.
const std::vector<std::string> kRecording = {"--overlay-recording-fixture"};

// A missing file gives null and unparsable text gives a discarded value, since parse runs with
// exceptions off. Neither is an object, so wait_recording() takes both as "not yet" and reads
// again, which also covers a file caught half written.
json read_json_or_null(const std::filesystem::path& path) {
  std::ifstream in(path);
  if (!in) return nullptr;
  return json::parse(in, nullptr, false);
}

// Waits until the recording satisfies the predicate; the last recording read.
json wait_recording(const std::filesystem::path& dir, const std::function<bool(const json&)>& match) {
  // The steady clock keeps the limit right even if the system time is changed during the wait.
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  json recording;
  while (std::chrono::steady_clock::now() < deadline) {
    recording = read_json_or_null(dir / "overlay-publications.json");
    // The object check comes first because the predicates index by key, which a null or discarded
    // value does not allow.
    if (recording.is_object() && match(recording)) return recording;
    std::this_thread::sleep_for(20ms);
  }
  // A timeout is not reported here: the caller gets the last value read, whatever it is. Callers
  // therefore check the expected members again after the wait, and their failures show the values
  // that were really there.
  return recording;
}

// The account the overlays belong to, signed in before the engine starts.
void sign_in(const std::filesystem::path& dir, const std::string& username) {
  // The stream is a temporary, so it is flushed and closed at the end of this statement and an
  // engine started next reads a whole file.
  std::ofstream(dir / "auth.json")
      << json{{"status", "connected"}, {"account", {{"username", username}, {"display_name", username}}}}.dump();
}

// A refusal marks the test as failed but does not stop it. The result is null both when "data" is
// null and when it is absent, so is_null() on it accepts either form.
json ok(EngineProcess& engine, const std::string& operation, const json& data) {
  const json reply = engine.request(operation, data);
  EXPECT_EQ(reply["ok"], true) << operation << " " << data.dump() << " → " << reply.dump();
  return reply.value("data", json());
}

// Three engines use the folder one after the other: signed out, signed in, then a last one that
// has only the saved files to go by.
TEST(EngineOverlays, SettingsAreNormalisedPersistedAndPublished) {
  TempDir dir;
  {
    // The inner block ends this engine before the account file is written, so the sign-in is seen
    // by a new process and not by a running one.
    EngineProcess engine(dir.path(), kRecording);
    // Signed out: the editors get the defaults and cannot save.
    const json empty = ok(engine, "likes_goals", {{"action", "context"}});
    EXPECT_EQ(empty["streamer"], "");
    EXPECT_EQ(empty["settings"]["goal"], 10000);
    // The empty streamer equals the one the context has just reported, and the save must still be
    // refused: two empty names are no account.
    EXPECT_EQ(engine.request("likes_goals", {{"action", "save"}, {"streamer", ""}, {"settings", json::object()}})["code"],
              "NO_ACCOUNT");
    ok(engine, "shutdown", json::object());
  }
  sign_in(dir.path(), "lumeva");
  {
    EngineProcess engine(dir.path(), kRecording);
    const json context = ok(engine, "likes_goals", {{"action", "context"}});
    EXPECT_EQ(context["streamer"], "lumeva");
    // Each member tests one rule of the normalisation: 1.5 comes back as 2, a title of 1,048,576
    // characters is cut to 60, the font "comic" becomes "barlow" and the width -4 becomes 320. The
    // valid colour keeps its capitals and the unknown member "extra" is dropped.
    const json settings{{"goal", 1.5}, {"title", std::string(1 << 20, 'x')}, {"font", "comic"},
                        {"color", "#ABCDEF"}, {"width", -4}, {"extra", true}};
    EXPECT_TRUE(ok(engine, "likes_goals", {{"action", "save"}, {"streamer", "lumeva"}, {"settings", settings}}).is_null());

    // The save answers null, so the normalised values have to be fetched with a second request.
    // They are then the reference for what was published.
    const json saved = ok(engine, "likes_goals", {{"action", "context"}})["settings"];
    EXPECT_EQ(saved["goal"], 2);
    EXPECT_EQ(saved["title"], std::string(60, 'x'));
    EXPECT_EQ(saved["font"], "barlow");
    EXPECT_EQ(saved["color"], "#ABCDEF");
    EXPECT_EQ(saved["width"], 320);
    EXPECT_FALSE(saved.contains("extra"));

    // Matching the whole settings object keeps the wait going past any publication that still
    // holds other values.
    const json recording = wait_recording(dir.path(), [&](const json& r) {
      return r["streamer"] == "lumeva" && r["configs"]["likes-goals"]["settings"] == saved;
    });
    EXPECT_EQ(recording["configs"]["likes-goals"]["settings"], saved);
    EXPECT_EQ(recording["configs"]["likes-goals"]["total"], "0");
    // Every overlay of the account is on the server, each with its own body.
    for (const char* id : {"likes-leaderboard", "top-gifters", "top-gift", "fusion", "cards", "last-follow", "follow-alerts"}) {
      EXPECT_TRUE(recording["configs"][id]["settings"].is_object()) << id;
    }
    EXPECT_EQ(recording["configs"]["cards"]["settings"]["streamer"], "lumeva");

    // Another account's editor, or a stale one, cannot write here.
    EXPECT_EQ(engine.request("likes_goals", {{"action", "save"}, {"streamer", "other"}, {"settings", json::object()}})["code"],
              "OVERLAY_ACCOUNT");
    // The engine saves before it answers this request, so overlays.json can be read as soon as the
    // block ends.
    ok(engine, "shutdown", json::object());
  }
  // The file holds the normalised value, and a new engine reads it back.
  const json file = read_json_or_null(dir.path() / "overlays.json");
  EXPECT_EQ(file["streamers"]["lumeva"]["settings"]["likes-goals"]["goal"], 2);
  // The title read here was cut before it was stored, so 60 characters show that the file, not the
  // original request, is the source.
  EngineProcess again(dir.path(), kRecording);
  EXPECT_EQ(ok(again, "likes_goals", {{"action", "context"}})["settings"]["title"], std::string(60, 'x'));
}

// Signing out leaves the overlays without an account, whatever the live's
// user name: no editor shows or writes the previous account's overlays.
TEST(EngineOverlays, SigningOutLeavesTheEditorsWithoutAnAccount) {
  TempDir dir;
  sign_in(dir.path(), "lumeva");
  // The live's user name, stored from the account while it was signed in.
  std::ofstream(dir.path() / "settings.json") << json{{"username", "lumeva"}}.dump();
  EngineProcess engine(dir.path(), kRecording);
  // This must hold before the logout: it proves that a user name is stored, so the empty streamer
  // seen later is due to the missing account and not to an empty setting.
  ASSERT_EQ(engine.request("snapshot")["data"]["settings"]["username"], "lumeva");
  // The operations that answer "context". The cards editor is checked apart, through its "load"
  // action.
  const char* contexts[] = {"likes_overlay", "gifters_overlay", "likes_goals", "top_gift_overlay",
                            "fusion_overlay", "follow_overlay", "follow_alerts"};
  for (const char* operation : contexts) {
    EXPECT_EQ(ok(engine, operation, {{"action", "context"}})["streamer"], "lumeva") << operation;
  }
  // With an account, another streamer's cards are refused. The same request after the logout
  // succeeds with null, because there is no account left to compare with.
  EXPECT_EQ(engine.request("card_overlay", {{"action", "load"}, {"streamer", "other"}})["code"], "OVERLAY_ACCOUNT");

  // The logout goes to the running engine, which has to drop the account without a restart.
  ok(engine, "auth_logout", json::object());
  for (const char* operation : contexts) {
    SCOPED_TRACE(operation);
    EXPECT_EQ(ok(engine, operation, {{"action", "context"}})["streamer"], "");
    // The request names the former account correctly, so the code must be NO_ACCOUNT and not the
    // OVERLAY_ACCOUNT of a wrong name.
    const json saved =
        engine.request(operation, {{"action", "save"}, {"streamer", "lumeva"}, {"settings", json::object()}});
    EXPECT_EQ(saved["code"], "NO_ACCOUNT") << saved;
    EXPECT_EQ(engine.request(operation, {{"action", "link_issue"}, {"streamer", "lumeva"}})["code"], "NO_ACCOUNT");
  }
  // No account's cards to load.
  EXPECT_TRUE(ok(engine, "card_overlay", {{"action", "load"}, {"streamer", "other"}}).is_null());
}

TEST(EngineOverlays, LinksAreIssuedRevokedAndShapedForEachEditor) {
  TempDir dir;
  sign_in(dir.path(), "lumeva");
  EngineProcess engine(dir.path(), kRecording);
  const json who{{"streamer", "lumeva"}};
  // Each call starts from a fresh copy of the streamer object, so one action never carries over
  // into the next request.
  auto with = [&](const char* action) {
    json data = who;
    data["action"] = action;
    return data;
  };

  EXPECT_TRUE(ok(engine, "gifters_overlay", with("link_context")).is_null());
  const json link = ok(engine, "gifters_overlay", with("link_issue"));
  EXPECT_EQ(link["overlay_id"], "top-gifters");
  EXPECT_EQ(link["streamer"], "lumeva");
  // regex_match has to cover the whole string, so the token is exactly 47 characters: the 4 of the
  // prefix and 43 more.
  EXPECT_TRUE(std::regex_match(link["token"].get<std::string>(), std::regex("ovl_[A-Za-z0-9_-]{43}")));
  // Reading the link returns the same object and issues nothing new, which the count of issued
  // links at the end confirms.
  EXPECT_EQ(ok(engine, "gifters_overlay", with("link_context")), link);
  // The fusion carousel can now frame the top gifters' live page.
  const json fusion = ok(engine, "fusion_overlay", with("state"));
  // The sources are read by position below, so a wrong size has to stop the test here.
  ASSERT_EQ(fusion["sources"].size(), 3u);
  EXPECT_EQ(fusion["sources"][1]["available"], true);
  // The host macro is joined to its neighbours by the compiler and so must be a string literal.
  // The token needs no escaping in the URL, as its alphabet holds only letters, digits, "_" and
  // "-".
  EXPECT_EQ(fusion["sources"][1]["path"], "https://" VEY_OVERLAY_HOST "/overlays/top-gifters/overlay?streamer=lumeva&token=" +
                                              link["token"].get<std::string>());
  EXPECT_EQ(fusion["sources"][0]["available"], false);
  EXPECT_EQ(fusion["available"].size(), 6u);
  EXPECT_TRUE(ok(engine, "gifters_overlay", with("link_revoke")).is_null());
  EXPECT_TRUE(ok(engine, "gifters_overlay", with("link_context")).is_null());

  const json last = ok(engine, "follow_overlay", with("link_issue"));
  EXPECT_EQ(last["overlay_id"], "last-follow");
  EXPECT_TRUE(last["expires_at"].is_string());
  EXPECT_EQ(ok(engine, "follow_overlay", with("link_context")), last);

  const json cards = ok(engine, "card_overlay", with("link_issue"));
  EXPECT_EQ(cards["overlay_id"], "cards");

  const json alerts = ok(engine, "follow_alerts", with("link_issue"));
  const std::string url = alerts["link"];
  // The dots of the host are escaped so that each matches only a dot: "a.b" becomes "a\.b" in the
  // pattern.
  EXPECT_TRUE(std::regex_match(url, std::regex("https://" + std::regex_replace(std::string(VEY_OVERLAY_HOST), std::regex("\\."), "\\.") +
                                               "/overlays/follow-alerts/overlay\\?streamer=lumeva&token=ovl_[A-Za-z0-9_-]{43}")))
      << url;
  EXPECT_EQ(ok(engine, "follow_alerts", {{"action", "context"}})["link"], url);
  // This editor works with a whole URL, so its revocation answers an empty link where the gifters
  // editor answers null.
  EXPECT_EQ(ok(engine, "follow_alerts", with("link_revoke")), json({{"link", ""}}));

  // Four links were issued (top gifters, last follow, cards, follow alerts) and two revoked (top
  // gifters, follow alerts). The second revocation is the last step, so waiting for it covers the
  // others.
  const json recording = wait_recording(dir.path(), [](const json& r) { return r["revoked"] == 2; });
  EXPECT_EQ(recording["issued"], 4);
  EXPECT_EQ(recording["revoked"], 2);
}

TEST(EngineOverlays, RehearsalFeedMovesBoardsGoalsFollowsAndCards) {
  TempDir dir;
  // Declared before the engine because its port goes into the settings; it is also destroyed after
  // the engine, as locals go in reverse order.
  TestFeedServer server;
  sign_in(dir.path(), "lumeva");
  EngineProcess engine(dir.path(), kRecording);
  ok(engine, "set_settings", {{"username", "lumeva"}, {"ws_url", "ws://127.0.0.1:" + std::to_string(server.port())}});
  // The goal of 20 is passed three times over by the 60 likes sent below, and the published total
  // must still be 60 in this mode.
  ok(engine, "likes_goals", {{"action", "save"}, {"streamer", "lumeva"}, {"settings", {{"goal", 20}, {"mode", "reset"}}}});
  ok(engine, "simulation_mode", {{"enabled", true}});
  // Both ends must be connected before the first frame, since each frame is sent only once.
  ASSERT_TRUE(server.wait_for_clients(1));
  ASSERT_TRUE(engine.wait_for_snapshot([](const json& s) { return s["states"]["websocket"]["status"] == "connected"; }));

  // The order matters. The likes add up to 25 + 30 + 5 = 60, with bo at 30 before ana gets there,
  // and ana's likes come before the chat line that shows her card. That line has spaces and a
  // capital, yet counts as the command.
  for (const char* frame : {
           R"({"type":"like","user":{"username":"ana","nickname":"Ana"},"count":25})",
           R"({"type":"like","user":{"username":"bo"},"count":30})",
           R"({"type":"like","user":{"username":"ana"},"count":5})",
           R"({"type":"gift","user":{"username":"dee"},"gift":{"id":5655,"name":"Rose","coins":1},"repeat":3})",
           R"({"type":"gift","user":{"username":"cy"},"gift":{"id":7934,"name":"Lion","coins":29999},"repeat":1})",
           R"({"type":"follow","user":{"username":"eve","nickname":"Eve"}})",
           R"({"type":"chat","user":{"username":"ana"},"text":" !Card "})",
           R"({"type":"chat","user":{"username":"bo"},"text":"les stats ?"})",
       }) {
    server.send(frame);
  }
  // The wait covers the total, the top gift, the follow, the card and both gifters together, so
  // that no check below reads a recording that lacks one of them.
  const json recording = wait_recording(dir.path(), [](const json& r) {
    return r["configs"]["likes-goals"]["total"] == "60" && r["configs"]["top-gift"]["top"].is_object() &&
           r["follows"].size() == 1 && r["cards"].size() == 1 && r["configs"]["top-gifters"]["rows"].size() == 2;
  });
  const json& configs = recording["configs"];
  EXPECT_EQ(configs["likes-goals"]["total"], "60");
  EXPECT_TRUE(configs["likes-goals"]["room"].is_string());
  EXPECT_EQ(configs["likes-goals"]["settings"]["goal"], 20);
  const json likes = configs["likes-leaderboard"]["rows"];
  ASSERT_EQ(likes.size(), 2u);
  // Members the frame did not give are published as empty strings, not left out.
  EXPECT_EQ(likes[0], json({{"username", "bo"}, {"nickname", ""}, {"likes", "30"}, {"avatar", ""}}));
  EXPECT_EQ(likes[1]["likes"], "30");  // ana: 25 + 5, reached after bo
  // Gifters are ranked by coins: cy has 29999 x 1, dee has 1 x 3 = 3.
  EXPECT_EQ(configs["top-gifters"]["rows"][0]["username"], "cy");
  EXPECT_EQ(configs["top-gifters"]["rows"][1]["coins"], "3");
  EXPECT_EQ(configs["top-gift"]["top"]["giftName"], "Lion");
  EXPECT_EQ(recording["follows"][0]["viewer"]["viewer_username"], "eve");
  EXPECT_EQ(recording["cards"][0]["viewer"]["viewer_username"], "ana");
  // The card carries the likes as a number, while the boards publish them as strings.
  EXPECT_EQ(recording["cards"][0]["viewer"]["likes_count"], 30);

  // The editors' live previews read the same numbers.
  const json goals = ok(engine, "likes_goals", {{"action", "state"}, {"streamer", "lumeva"}});
  EXPECT_EQ(goals["total"], "60");
  EXPECT_EQ(goals["room"], configs["likes-goals"]["room"]);
  EXPECT_EQ(ok(engine, "likes_overlay", {{"action", "state"}, {"streamer", "lumeva"}})["rows"], likes);
}

TEST(EngineOverlays, FollowAlertTestsAndClearReachThePage) {
  TempDir dir;
  sign_in(dir.path(), "lumeva");
  EngineProcess engine(dir.path(), kRecording);
  ok(engine, "follow_alerts", {{"action", "test"}, {"streamer", "lumeva"}, {"username", "ton.viewer"}});
  // A dot is accepted in a test name, a space is not.
  EXPECT_EQ(engine.request("follow_alerts", {{"action", "test"}, {"streamer", "lumeva"}, {"username", "a b"}})["error"],
            "Pseudo de test invalide.");
  json recording = wait_recording(dir.path(), [](const json& r) { return r["configs"]["follow-alerts"]["tests"].size() == 1; });
  EXPECT_EQ(recording["configs"]["follow-alerts"]["tests"][0]["username"], "ton.viewer");
  // A copy, because the recording is replaced below. Only a change of this value matters, not what
  // it holds.
  const json marker = recording["configs"]["follow-alerts"]["clear"];
  ok(engine, "follow_alerts", {{"action", "clear"}, {"streamer", "lumeva"}});
  recording = wait_recording(dir.path(), [&](const json& r) { return r["configs"]["follow-alerts"]["clear"] != marker; });
  EXPECT_NE(recording["configs"]["follow-alerts"]["clear"], marker);
  EXPECT_TRUE(recording["configs"]["follow-alerts"]["tests"].empty());
}

// The self-test pages of the overlay editors: links without any overlay
// server, and a live under way with one gift of the test viewer.
TEST(EngineOverlays, EditorFixturesIssueLinksLocallyAndStartWithALive) {
  // Each switch gets its own folder and engine, so the links and the gift of one round cannot show
  // up in the next.
  for (const char* fixture : {"--gifters-fixture", "--top-gift-fixture", "--fusion-fixture"}) {
    SCOPED_TRACE(fixture);
    TempDir dir;
    sign_in(dir.path(), "lumeva");
    EngineProcess engine(dir.path(), {fixture});
    const json link = ok(engine, "gifters_overlay", {{"action", "link_issue"}, {"streamer", "lumeva"}});
    EXPECT_EQ(link["overlay_id"], "top-gifters");
    EXPECT_TRUE(std::regex_match(link.value("token", ""), std::regex("ovl_[A-Za-z0-9_-]{43}"))) << link.dump();
    EXPECT_EQ(ok(engine, "gifters_overlay", {{"action", "link_context"}, {"streamer", "lumeva"}}), link);
    EXPECT_TRUE(ok(engine, "gifters_overlay", {{"action", "link_revoke"}, {"streamer", "lumeva"}}).is_null());

    const json board = ok(engine, "gifters_overlay", {{"action", "state"}, {"streamer", "lumeva"}});
    ASSERT_EQ(board["rows"].size(), 1u) << board.dump();
    EXPECT_EQ(board["rows"][0]["username"], "smoke_viewer");
    EXPECT_EQ(board["rows"][0]["coins"], "55");
    const json top = ok(engine, "top_gift_overlay", {{"action", "state"}, {"streamer", "lumeva"}});
    EXPECT_EQ(top["top"]["nickname"], "✨ Live");
    EXPECT_TRUE(top["room"].is_string());
  }
  // Without a fixture the links need the hosted overlay server, which this
  // test does not have.
  TempDir dir;
  sign_in(dir.path(), "lumeva");
  EngineProcess engine(dir.path(), {});
  // Any refusal will do here, so the check is not tied to an error code.
  EXPECT_NE(engine.request("gifters_overlay", {{"action", "link_issue"}, {"streamer", "lumeva"}})["ok"], true);
  // The board is empty without a fixture, so the single row seen in the loop came from the switch.
  EXPECT_TRUE(ok(engine, "gifters_overlay", {{"action", "state"}, {"streamer", "lumeva"}})["rows"].empty());
}

}  // namespace
}  // namespace vey::test
