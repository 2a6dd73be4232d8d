// Live statistics through the real engine: a live played by a stand-in feed
// (the test-only live fixture), a crash in the middle, bad history files and
// bad queries.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <fstream>
#include <thread>

#include "clock.h"
#include "engine_process.h"
#include "test_feed_server.h"

namespace vey::test {
namespace {

// What the engine has written so far: sums over every stored minute, read
// the way any other reader of the file would.
struct Stored {
  // Five of these are sums, but viewers holds the highest minute: two minutes of 30 and 40 viewers
  // read back as 40, not 70.
  std::int64_t messages = 0, likes = 0, coins = 0, gifts = 0, follows = 0, viewers = 0;
};
// Opens the file read-only, so polling cannot create an empty database ahead of the engine. A file
// that cannot be opened or queried gives nullopt, while a table without rows gives a Stored full
// of zeros, since total() answers 0.0 and ifnull replaces the missing maximum.
std::optional<Stored> stored(const std::filesystem::path& dir) {
  sqlite3* db = nullptr;
  std::optional<Stored> out;
  if (sqlite3_open_v2((dir / "statistics.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    // The engine may be writing at this very moment; a locked database is retried for up to a
    // second before the read counts as failed.
    sqlite3_busy_timeout(db, 1000);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db,
                           "SELECT total(messages), total(likes), total(coins), total(gifts), total(follows), "
                           "ifnull(max(viewers), 0) FROM minutes",
                           -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW) {
      // SQLite's total() returns a floating-point number even over integers, hence the casts;
      // max() keeps the integer type and is read directly.
      out = Stored{static_cast<std::int64_t>(sqlite3_column_double(st, 0)),
                   static_cast<std::int64_t>(sqlite3_column_double(st, 1)),
                   static_cast<std::int64_t>(sqlite3_column_double(st, 2)),
                   static_cast<std::int64_t>(sqlite3_column_double(st, 3)),
                   static_cast<std::int64_t>(sqlite3_column_double(st, 4)), sqlite3_column_int64(st, 5)};
    }
    // Runs after a failed prepare as well: st is then null, and finalizing null does nothing.
    sqlite3_finalize(st);
  }
  // Closed outside the success branch because a failed open can still hand back a handle that has
  // to be released.
  sqlite3_close(db);
  return out;
}

// Polls the file every 50 ms for up to a minute. A nullopt from stored() means "not yet", so the
// file may still be missing or locked when the wait begins.
bool eventually_stored(const std::filesystem::path& dir, const std::function<bool(const Stored&)>& match) {
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (auto now = stored(dir); now && match(*now)) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

// The hour around now, by minutes.
json query_around_now(json extra = json::object()) {
  // The start is rounded down to a whole minute, then moved back an hour. With now = 10000, from
  // is 10000 - 40 - 3600 = 6360 and to is 13560, which gives 121 boundaries around 120 one-minute
  // points. The hour ahead leaves room for a second query made a little later in the same test.
  const std::int64_t now = now_epoch_seconds();
  const std::int64_t from = now - now % 60 - 3600, to = from + 7200;
  std::vector<std::int64_t> boundaries;
  for (std::int64_t at = from; at <= to; at += 60) boundaries.push_back(at);
  json data{{"action", "query"}, {"start", iso_utc(from)}, {"end", iso_utc(to)}, {"boundaries", boundaries}};
  // Members of extra are added to the query and replace those with the same name; this is how a
  // test adds a session_id.
  data.update(extra);
  return data;
}

// A point may hold null in place of a number; it is skipped, as get<std::int64_t>() would throw on
// it.
std::int64_t sum_of(const json& points, const char* series) {
  std::int64_t sum = 0;
  for (const json& point : points) {
    if (!point[series].is_null()) sum += point[series].get<std::int64_t>();
  }
  return sum;
}

// Both conditions are needed, since the connection state and the active session are reported as
// separate members of the snapshot.
bool live_connected(const json& snapshot) {
  return snapshot["states"]["tiktok"]["status"] == "connected" && snapshot["session_active"] == true;
}

// The address is set before connecting, so that the engine dials the local server. A failed ASSERT
// leaves this helper but not the test that called it, which is why the callers wrap it in
// ASSERT_NO_FATAL_FAILURE.
void start_live(EngineProcess& engine, TestFeedServer& server) {
  ASSERT_EQ(engine.request("set_settings", {{"ws_url", local_url(server.port())}})["ok"], true);
  ASSERT_EQ(engine.request("connect", {{"username", "creator"}})["ok"], true);
  ASSERT_TRUE(server.wait_for_clients(1));
  ASSERT_TRUE(engine.wait_for_snapshot(live_connected));
}

TEST(EngineStatistics, AKilledEngineLeavesItsLiveInterruptedWithTheWrittenMinutes) {
  TempDir dir;
  TestFeedServer server;
  {
    EngineProcess engine(dir.path(), {"--live-feed-fixture"});
    ASSERT_NO_FATAL_FAILURE(start_live(engine, server));
    // Each kind gets a different total, so that a mixed-up column shows: 3 messages, 25 likes, 2
    // gifts worth 2 x 5 = 10 coins, 1 follow and 40 viewers.
    for (const char* frame : {
             R"({"type":"chat","user":{"username":"bo"},"text":"un"})",
             R"({"type":"chat","user":{"username":"bo"},"text":"deux"})",
             R"({"type":"chat","user":{"username":"bo"},"text":"trois"})",
             R"({"type":"like","user":{"username":"ana"},"count":25})",
             R"({"type":"gift","user":{"username":"dee"},"gift":{"id":5655,"name":"Rose","coins":5},"repeat":2})",
             R"({"type":"follow","user":{"username":"cy"}})",
             R"({"type":"viewers","count":40})",
         }) {
      server.send(frame);
    }
    // While it runs the live is "recording" and answered from memory at once.
    ASSERT_TRUE(engine.wait_for([](const json& m) { return m.value("kind", "") == "metrics" && m["data"]["likes"] == 25; }));
    const json live = engine.request("statistics", query_around_now())["data"];
    EXPECT_EQ(live["recording"], true);
    ASSERT_EQ(live["sessions"].size(), 1u);
    EXPECT_EQ(live["sessions"][0]["status"], "recording");
    EXPECT_EQ(live["sessions"][0]["streamer"], "creator");

    // The periodic write puts them on disk; then the engine dies without a word.
    ASSERT_TRUE(eventually_stored(dir.path(), [](const Stored& s) {
      // All six values must match in the same read. Killing the engine after a partial write would
      // make the totals checked below depend on timing.
      return s.messages == 3 && s.likes == 25 && s.coins == 10 && s.gifts == 2 && s.follows == 1 && s.viewers == 40;
    }));
    engine.kill();
  }
  // A second engine on the same folder, started once the first is gone, has just the file to
  // answer from. It takes no live, so whatever it reports comes from the killed run.
  EngineProcess after(dir.path());
  const json reply = after.request("statistics", query_around_now());
  ASSERT_EQ(reply["ok"], true) << reply.dump();
  const json& data = reply["data"];
  EXPECT_EQ(data["source"], "real");
  EXPECT_EQ(data["recording"], false);
  EXPECT_EQ(data["recording_error"], false);
  ASSERT_EQ(data["sessions"].size(), 1u);
  const json& session = data["sessions"][0];
  EXPECT_EQ(session["status"], "interrupted");
  // The first engine had no chance to note an end, yet an interrupted live must still be given
  // one.
  EXPECT_NE(session["ended"], "");
  // The whole object is compared, so a member added to or missing from the session's totals fails
  // here too.
  EXPECT_EQ(session["totals"], json({{"messages", 3}, {"follows", 1}, {"gifts", 2}, {"coins", 10}}));
  EXPECT_EQ(data["totals"]["lives"], 1);
  EXPECT_EQ(data["totals"]["messages"], 3);
  EXPECT_EQ(data["totals"]["likes"], 25);
  EXPECT_EQ(data["totals"]["viewers"], 40);
  EXPECT_EQ(sum_of(data["points"], "messages"), 3);
  EXPECT_EQ(sum_of(data["points"], "coins"), 10);
  // The same live alone gives the same minutes.
  const json alone = after.request("statistics", query_around_now({{"session_id", session["id"]}}))["data"];
  // Filtering by the id of the one stored live must neither lose nor double anything.
  EXPECT_EQ(alone["totals"], data["totals"]);
}

TEST(EngineStatistics, ALiveStoppedOrderlyEndsAndARehearsalIsNeverRecorded) {
  TempDir dir;
  TestFeedServer server;
  EngineProcess engine(dir.path(), {"--live-feed-fixture"});
  ASSERT_NO_FATAL_FAILURE(start_live(engine, server));
  server.send(R"({"type":"share","user":{"username":"fox"}})");
  ASSERT_TRUE(engine.wait_for([](const json& m) { return m.value("kind", "") == "metrics" && m["data"]["shares"] == 1; }));
  ASSERT_EQ(engine.request("disconnect")["ok"], true);

  // A rehearsal on the same feed: counted on the live page, not in the statistics.
  // (The live's own feed showed as connected too: only the rehearsal's counts.)
  const std::size_t rehearsal = engine.message_count();
  ASSERT_EQ(engine.request("simulation_mode", {{"enabled", true}})["ok"], true);
  ASSERT_TRUE(server.wait_for_clients(2));
  ASSERT_TRUE(engine.wait_for_snapshot(
      [](const json& s) { return s["simulation_mode"] == true && s["states"]["websocket"]["status"] == "connected"; },
      rehearsal));
  server.send(R"({"type":"share","user":{"username":"rehearsal"}})");
  server.send(R"({"type":"chat","user":{"username":"rehearsal"},"text":"test"})");
  // The chat was sent after the share, so seeing it counted shows that the feed is being read
  // before the statistics are asked for.
  ASSERT_TRUE(engine.wait_for([](const json& m) { return m.value("kind", "") == "metrics" && m["data"]["comments"] == 1; }));

  const json data = engine.request("statistics", query_around_now())["data"];
  EXPECT_EQ(data["recording"], false);
  EXPECT_EQ(data["totals"]["lives"], 1);
  // The live sent one share and the rehearsal another: 2 here would mean that the rehearsal leaked
  // into the history.
  EXPECT_EQ(data["totals"]["shares"], 1);
  EXPECT_EQ(data["totals"]["messages"], 0);
  ASSERT_EQ(data["sessions"].size(), 1u);
  EXPECT_EQ(data["sessions"][0]["status"], "ended");
  EXPECT_NE(data["sessions"][0]["ended"], "");
}

TEST(EngineStatistics, ACorruptHistoryFileIsSetAsideAndTheNextLiveRecorded) {
  TempDir dir;
  // JSON cut off in the middle of a value, as a write that stopped halfway would leave it.
  std::ofstream(dir.path() / "statistics.json") << "{\"sessions\": [ {\"id\": ";
  TestFeedServer server;
  EngineProcess engine(dir.path(), {"--live-feed-fixture"});
  const std::string complaint =
      "Fichier statistics.json illisible : une copie a été mise de côté et les valeurs par défaut sont utilisées.";
  EXPECT_TRUE(engine.wait_for_snapshot([&](const json& s) {
    for (const json& entry : s["logs"]) {
      if (entry["text"] == complaint) return true;
    }
    return false;
  }));
  // The unreadable content has to survive under another name, so that the user can still recover
  // it.
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "statistics.json.corrupt"));
  ASSERT_NO_FATAL_FAILURE(start_live(engine, server));
  server.send(R"({"type":"follow","user":{"username":"cy"}})");
  ASSERT_TRUE(engine.wait_for([](const json& m) { return m.value("kind", "") == "metrics" && m["data"]["follows"] == 1; }));
  const json data = engine.request("statistics", query_around_now())["data"];
  EXPECT_EQ(data["totals"]["lives"], 1);
  EXPECT_EQ(data["totals"]["follows"], 1);
  EXPECT_EQ(data["recording_error"], false);
}

TEST(EngineStatistics, AStoreThatCannotBeWrittenRaisesRecordingErrorAndTheLiveGoesOn) {
  TempDir dir;
  // SQLite cannot open a directory as a database, which makes the store fail whatever rights the
  // test runs with.
  std::filesystem::create_directory(dir.path() / "statistics.db");  // its place is taken
  TestFeedServer server;
  EngineProcess engine(dir.path(), {"--live-feed-fixture"});
  EXPECT_TRUE(engine.wait_for_snapshot([](const json& s) {
    for (const json& entry : s["logs"]) {
      if (entry["text"] == "Enregistrement impossible : statistics.db.") return true;
    }
    return false;
  }));
  ASSERT_NO_FATAL_FAILURE(start_live(engine, server));
  server.send(R"({"type":"join","user":{"username":"eve"}})");
  ASSERT_TRUE(engine.wait_for([](const json& m) { return m.value("kind", "") == "metrics" && m["data"]["joins"] == 1; }));
  const json data = engine.request("statistics", query_around_now())["data"];
  // The two flags are independent: the live is still being recorded in memory, and the join is
  // counted from there, although nothing reaches the disk.
  EXPECT_EQ(data["recording_error"], true);
  EXPECT_EQ(data["recording"], true);
  EXPECT_EQ(data["totals"]["joins"], 1);
  EXPECT_EQ(engine.request("disconnect")["ok"], true);
  // A last plain request shows that ending a live that could not be saved did not take the engine
  // down.
  EXPECT_EQ(engine.request("snapshot")["ok"], true);
}

TEST(EngineStatistics, BadQueriesAreRefusedInFrenchAndTheEngineCarriesOn) {
  TempDir dir;
  EngineProcess engine(dir.path());
  const std::string start = "2026-03-01T00:00:00.000Z", end = "2026-03-02T00:00:00.000Z";
  // The same two instants as start and end, in epoch seconds, one day (86400 s) apart.
  const std::int64_t s = 1772323200, e = s + 86400;
  json many = json::array();
  // Gives 10,001 boundaries one second apart, from s to s + 10,000. The query that uses them ends
  // exactly on the last one, so their number is the one thing left to refuse.
  for (std::int64_t at = s; many.size() < 10'001; at += 1) many.push_back(at);
  // In order: a period that runs backwards, boundaries out of order, a boundary that is not a
  // number, and too many boundaries.
  const std::vector<json> refused = {
      {{"action", "query"}, {"start", end}, {"end", start}, {"boundaries", {e, s}}},
      {{"action", "query"}, {"start", start}, {"end", end}, {"boundaries", {s, e - 10, s + 10, e}}},
      {{"action", "query"}, {"start", start}, {"end", end}, {"boundaries", {s, "midi", e}}},
      {{"action", "query"}, {"start", start}, {"end", iso_utc(s + 10'000)}, {"boundaries", many}},
  };
  for (const json& data : refused) {
    const json reply = engine.request("statistics", data);
    EXPECT_EQ(reply["ok"], false);
    EXPECT_EQ(reply["code"], "INVALID_PERIOD");
    EXPECT_EQ(reply["error"], "Période de statistiques invalide.");
  }
  // An unknown live, and ten years at once: empty answers.
  const json unknown = engine.request(
      "statistics", {{"action", "query"}, {"start", start}, {"end", end}, {"boundaries", {s, e}}, {"session_id", "x"}});
  EXPECT_EQ(unknown["data"]["totals"]["lives"], 0);
  // The two boundaries are the period's own ends and enclose a single interval, so one point comes
  // back even though no live falls in it.
  const json decade = engine.request("statistics", {{"action", "query"},
                                                    {"start", "2020-01-01T00:00:00Z"},
                                                    {"end", "2030-01-01T00:00:00Z"},
                                                    {"boundaries", {1577836800, 1893456000}}});
  EXPECT_EQ(decade["data"]["totals"]["lives"], 0);
  EXPECT_EQ(decade["data"]["points"].size(), 1u);
  EXPECT_EQ(engine.request("snapshot")["ok"], true);
}

}  // namespace
}  // namespace vey::test
