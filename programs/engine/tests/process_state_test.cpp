// What the engine keeps in its config folder, and the live-page operations.
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "engine_process.h"

namespace vey::test {
namespace {

namespace fs = std::filesystem;

// With exceptions turned off, a missing or broken file gives a discarded value instead of
// throwing. Such a value is not an object, which is what the is_object() check further down relies
// on.
json read_file(const fs::path& path) {
  std::ifstream in(path);
  return json::parse(in, nullptr, false);
}

// Gives 0 for an empty journal. It looks at every entry, so it does not depend on their order.
std::uint64_t highest_log_id(const json& snapshot) {
  std::uint64_t highest = 0;
  for (const json& entry : snapshot["logs"]) highest = std::max(highest, entry["id"].get<std::uint64_t>());
  return highest;
}

// Compares the whole text, not a part of it. It takes any array of entries, so it serves both a
// snapshot's "logs" and the "entries" of a logs event.
bool has_line(const json& entries, const std::string& text) {
  for (const json& entry : entries) {
    if (entry["text"] == text) return true;
  }
  return false;
}

TEST(EngineState, SettingsAreCheckedAndSurviveARestart) {
  TempDir dir;
  {
    // Each run has its own block, so the first engine object is gone before the next one opens the
    // same folder.
    EngineProcess engine(dir.path());
    // One bad field is enough for a refusal, even though the username beside it is fine.
    const json refused = engine.request("set_settings", {{"ws_url", "http://127.0.0.1:8080"}, {"username", "ok"}});
    EXPECT_EQ(refused["ok"], false);
    EXPECT_EQ(refused["code"], "INVALID_SETTINGS");
    EXPECT_EQ(refused["error"], "Adresse WebSocket invalide : elle doit commencer par ws:// ou wss://.");

    const json saved = engine.request("set_settings", {{"username", "@Creator"}, {"ws_url", "ws://127.0.0.1:9009"},
                                                       {"auto_connect", false}, {"node_bin", "node18"}});
    ASSERT_EQ(saved["ok"], true);
    // The name is stored in a normal form: the leading @ is dropped and the letters are lowered,
    // so "@Creator" becomes "creator".
    EXPECT_EQ(saved["data"]["username"], "creator");
    EXPECT_EQ(saved["data"]["ws_url"], "ws://127.0.0.1:9009");
    // The new settings reach the pages as a snapshot event too.
    EXPECT_TRUE(engine.wait_for([](const json& m) {
      return m.value("kind", "") == "snapshot" && m["data"]["settings"]["ws_url"] == "ws://127.0.0.1:9009";
    }));
    engine.request("shutdown");
  }
  const json file = read_file(dir.path() / "settings.json");
  EXPECT_EQ(file["username"], "creator");
  {
    EngineProcess engine(dir.path());
    const json settings = engine.request("snapshot")["data"]["settings"];
    EXPECT_EQ(settings["username"], "creator");
    EXPECT_EQ(settings["ws_url"], "ws://127.0.0.1:9009");
    EXPECT_EQ(settings["auto_connect"], false);
    EXPECT_EQ(settings["node_bin"], "node18");
    // This field was never sent, so saving some settings must leave the others at their defaults.
    EXPECT_EQ(settings["use_api"], true);
  }
}

TEST(EngineState, LogIdsKeepRisingAcrossRestartsAndClears) {
  TempDir dir;
  std::uint64_t first_run_last = 0;
  std::uint64_t watermark = 0;
  {
    EngineProcess engine(dir.path());
    // Any accepted change writes a journal line. Together with the start-up line, this gives the
    // two entries the check below asks for.
    engine.request("set_settings", {{"use_api", false}});
    first_run_last = highest_log_id(engine.request("snapshot")["data"]);
    ASSERT_GE(first_run_last, 2u);
    const json cleared = engine.request("clear_logs");
    watermark = cleared["data"]["watermark"].get<std::uint64_t>();
    // The watermark is the id of the last line cleared. If the lines were 1 and 2, it is 2, and
    // the next run may only show ids from 3 up.
    EXPECT_EQ(watermark, first_run_last);
    EXPECT_TRUE(engine.request("snapshot")["data"]["logs"].empty());
    // Closing the input is another way to end the engine, and it must exit with 0. Waiting for the
    // exit also keeps two engines from using the folder at once.
    engine.close_input();
    ASSERT_EQ(engine.wait_exit(), 0);
  }
  {
    EngineProcess engine(dir.path());
    const json logs = engine.request("snapshot")["data"]["logs"];
    // Without this, the loops below would pass on an empty journal without checking anything.
    ASSERT_FALSE(logs.empty());
    // Cleared lines stay gone, and new lines number on from the old ones.
    for (const json& entry : logs) EXPECT_GT(entry["id"].get<std::uint64_t>(), watermark);
    EXPECT_TRUE(has_line(logs, "Moteur démarré."));
    for (const json& entry : logs) {
      const std::string time = entry["time"];
      // Twenty characters is the length of a UTC time in whole seconds, such as
      // 2026-03-01T00:00:00Z; a fraction of a second would make it longer.
      EXPECT_EQ(time.size(), 20u);
      EXPECT_EQ(time.back(), 'Z');
    }
  }
}

TEST(EngineState, NewLogLinesArriveAsLogsEvents) {
  TempDir dir;
  EngineProcess engine(dir.path());
  // Taken before the request, because the logs event may arrive before the reply does.
  const std::size_t from = engine.message_count();
  engine.request("set_settings", {{"start_node", true}});
  const auto event = engine.wait_for(
      [](const json& m) { return m.value("kind", "") == "logs" && has_line(m["entries"], "Réglages enregistrés."); },
      from);
  ASSERT_TRUE(event);
  // Only new lines: the start-up line went out with the first snapshot.
  EXPECT_FALSE(has_line((*event)["entries"], "Moteur démarré."));
}

TEST(EngineState, UnreadableFileIsSetAsideAndDefaultsUsed) {
  TempDir dir;
  {
    // The stream is a temporary, closed at the end of this statement, so the text is on disk
    // before the engine starts.
    std::ofstream(dir.path() / "settings.json") << "{ this is not json";
  }
  EngineProcess engine(dir.path());
  const json snapshot = engine.request("snapshot")["data"];
  EXPECT_EQ(snapshot["settings"]["ws_url"], "ws://127.0.0.1:8080");
  EXPECT_TRUE(has_line(snapshot["logs"], "Fichier settings.json illisible : une copie a été mise de côté et les valeurs "
                                         "par défaut sont utilisées."));
  EXPECT_TRUE(fs::exists(dir.path() / "settings.json.corrupt"));
  // The engine writes a valid file back by itself; no setting was changed in this test.
  EXPECT_TRUE(read_file(dir.path() / "settings.json").is_object());
}

// A link where a state file or a database should be is never followed,
// neither to read nor to write beside its target: it is set aside, said in
// the journal, and the engine keeps its own file in its place.
TEST(EngineState, LinksInPlaceOfStateFilesAreSetAsideNotFollowed) {
  TempDir dir;
  const fs::path config = dir.path() / "config";
  const fs::path outside = dir.path() / "outside";
  fs::create_directories(config);
  fs::create_directories(outside);
  // Valid JSON on purpose: if the engine followed the link, this username would turn up in its
  // settings.
  std::ofstream(outside / "settings.json") << R"({"username": "outside"})";
  std::ofstream(outside / "target.db") << "keep";
  std::ofstream(outside / "planted") << "keep";
  fs::create_symlink(outside / "settings.json", config / "settings.json");
  fs::create_symlink(outside / "target.db", config / "statistics.db");
  // This link sits on a temporary name rather than a state file, so that a save of
  // interactions.json going through that name would overwrite "planted". The create request below
  // triggers such a save.
  fs::create_symlink(outside / "planted", config / "interactions.json.tmp");
  // An ordinary existence test follows links and would report this one as absent; only a look at
  // the link itself finds it.
  fs::create_symlink(outside / "missing.json", config / "auth.json");  // dangling
  // Lists names only, which catches files added or removed, such as a "missing.json" created
  // through the dangling link. Contents are compared separately below.
  const auto outside_files = [&] {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(outside)) names.insert(entry.path().filename().string());
    return names;
  };
  const std::set<std::string> before = outside_files();
  {
    EngineProcess engine(config);
    const json snapshot = engine.request("snapshot")["data"];
    EXPECT_NE(snapshot["settings"]["username"], "outside");
    for (const char* name : {"settings.json", "statistics.db", "auth.json"}) {
      EXPECT_TRUE(has_line(snapshot["logs"], std::string("Fichier ") + name +
                                                 " remplacé par un lien : le lien a été mis de côté sans être suivi."))
          << name;
    }
    // These two requests make the engine save while the links' targets are still there to be
    // harmed.
    EXPECT_EQ(engine.request("set_settings", {{"username", "creator"}})["ok"], true);
    EXPECT_EQ(engine.request("interactions", {{"action", "create"}, {"name", "Écrit"}})["ok"], true);
    EXPECT_EQ(engine.request("shutdown")["ok"], true);
    // The folders are compared only after the process has ended, so no late write can be missed.
    EXPECT_EQ(engine.wait_exit(), 0);
  }
  EXPECT_EQ(outside_files(), before) << "nothing written beside a link's target";
  for (const char* name : {"settings.json", "target.db", "planted"}) {
    std::ifstream in(outside / name);
    const std::string content((std::istreambuf_iterator<char>(in)), {});
    EXPECT_TRUE(content == "keep" || content == R"({"username": "outside"})") << name << ": " << content;
  }
  for (const char* name : {"settings.json", "statistics.db", "interactions.json"}) {
    // symlink_status looks at the entry itself. Plain status would follow a remaining link to its
    // regular target and pass.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(config / name))) << name;
  }
  EXPECT_EQ(read_file(config / "settings.json")["username"], "creator");
}

TEST(EngineState, RunsWithoutAUsableConfigFolder) {
  TempDir dir;
  // A regular file stands where a parent folder is needed, so creating the folder fails whatever
  // rights the user has, which a permission change would not ensure.
  std::ofstream(dir.path() / "file") << "x";
  EngineProcess engine(dir.path() / "file" / "profile");  // cannot be created under a file
  EXPECT_EQ(engine.request("set_settings", {{"username", "creator"}})["ok"], true);
  const json snapshot = engine.request("snapshot")["data"];
  // The change is kept in memory for this run although it cannot be saved.
  EXPECT_EQ(snapshot["settings"]["username"], "creator");
  EXPECT_TRUE(has_line(snapshot["logs"], "Dossier de configuration inaccessible : les réglages ne seront pas conservés."));
  EXPECT_EQ(engine.request("shutdown")["ok"], true);
  EXPECT_EQ(engine.wait_exit(), 0);
}

TEST(EngineState, ConnectFailsVisiblyAndDisconnectPausesTheWatch) {
  TempDir dir;
  EngineProcess engine(dir.path());
  const json no_user = engine.request("connect", {{"username", ""}});
  EXPECT_EQ(no_user["code"], "NO_USERNAME");

  // No relay beside this engine (no "--server-dir"): the live cannot start.
  ASSERT_EQ(engine.request("connect", {{"username", "creator"}, {"auto_connect", true}})["ok"], true);
  json snapshot = engine.request("snapshot")["data"];
  EXPECT_EQ(snapshot["states"]["tiktok"]["status"], "error");
  EXPECT_EQ(snapshot["states"]["tiktok"]["text"],
            "Relais TikTok introuvable : réinstalle le studio, ou indique une commande Node.js 20 ou plus récente.");
  EXPECT_EQ(snapshot["session_active"], false);
  // Connecting also stores the given username in the settings, even when the live does not start.
  EXPECT_EQ(snapshot["settings"]["username"], "creator");
  EXPECT_TRUE(has_line(snapshot["logs"], "Connexion au live de @creator…"));

  engine.request("disconnect");
  snapshot = engine.request("snapshot")["data"];
  // Disconnecting clears the error as well, so the state goes back to idle rather than staying on
  // the failed attempt.
  EXPECT_EQ(snapshot["states"]["tiktok"]["status"], "idle");
  EXPECT_EQ(snapshot["auto_connect"]["paused"], true);

  // "Reprendre": switching automatic connection on again ends the pause.
  engine.request("set_settings", {{"auto_connect", true}});
  snapshot = engine.request("snapshot")["data"];
  // The connect request had already passed auto_connect as true. Sending true again must still end
  // the pause, so ignoring values that look unchanged would break resuming.
  EXPECT_EQ(snapshot["auto_connect"]["paused"], false);
  EXPECT_EQ(snapshot["auto_connect"]["status"], "account");
}

TEST(EngineState, GenerationRisesWithEachChange) {
  TempDir dir;
  EngineProcess engine(dir.path());
  const auto before = engine.request("snapshot")["data"]["generation"].get<std::uint64_t>();
  engine.request("set_settings", {{"use_api", false}});
  const json snapshot = engine.request("snapshot")["data"];
  // Only a rise is required, not a step of exactly one, since one request may cause several
  // changes.
  EXPECT_GT(snapshot["generation"].get<std::uint64_t>(), before);
  EXPECT_EQ(snapshot["states"]["api"]["status"], "disabled");
}

TEST(EngineState, StatisticsComeFromTheStoredHistory) {
  TempDir dir;
  const std::int64_t start = 1772323200;  // 2026-03-01T00:00:00Z
  {
    json samples = json::array();
    // Three samples, one minute apart, at 600, 660 and 720 seconds after the start. Each has 2
    // messages and 7 likes, hence the totals of 6 and 21 below.
    for (int k = 0; k < 3; ++k) samples.push_back({{"minute", start + 600 + 60 * k}, {"messages", 2}, {"likes", 7}});
    std::ofstream(dir.path() / "statistics.json") << json{
        {"sessions", json::array({{{"id", "live-1"}, {"streamer", "creator"}, {"started", start + 600},
                                   {"last_seen", start + 780}, {"status", "recording"}, {"samples", samples}}})}};
  }
  EngineProcess engine(dir.path());
  const json reply = engine.request("statistics", {{"action", "query"},
                                                   {"start", "2026-03-01T00:00:00.000Z"},
                                                   {"end", "2026-03-01T01:00:00.000Z"},
                                                   {"boundaries", {start, start + 1800, start + 3600}}});
  ASSERT_EQ(reply["ok"], true);
  const json& data = reply["data"];
  EXPECT_EQ(data["totals"]["lives"], 1);
  EXPECT_EQ(data["totals"]["messages"], 6);
  EXPECT_EQ(data["totals"]["likes"], 21);
  // Three boundaries make two half-hour points. All the samples fall in the first; the second has
  // no data and must be null, not 0, so that "nothing recorded" differs from "no likes".
  EXPECT_EQ(data["points"][0]["likes"], 21);
  EXPECT_TRUE(data["points"][1]["likes"].is_null());
  // The run that was recording is over: that live was interrupted.
  EXPECT_EQ(data["sessions"][0]["status"], "interrupted");
  EXPECT_EQ(data["recording"], false);
  // The older file was imported once and put aside; the next run reads the same lives.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "statistics.json"));
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "statistics.json.imported"));
  engine.request("shutdown");
  // Makes sure the first process is gone before the second opens the same folder.
  engine.kill();
  EngineProcess again(dir.path());
  const json later = again.request("statistics", {{"action", "query"},
                                                  {"start", "2026-03-01T00:00:00.000Z"},
                                                  {"end", "2026-03-01T01:00:00.000Z"},
                                                  {"boundaries", {start, start + 1800, start + 3600}}});
  // Equal totals show that the lives were stored and not imported twice, which would give 42 likes
  // instead of 21. Equal sessions show that the interrupted status was stored too.
  EXPECT_EQ(later["data"]["totals"], data["totals"]);
  EXPECT_EQ(later["data"]["sessions"], data["sessions"]);
}

TEST(EngineState, TtsChatSwitchIsAnswered) {
  TempDir dir;
  EngineProcess engine(dir.path());
  EXPECT_EQ(engine.request("tts_chat", {{"enabled", true}})["data"], json({{"enabled", true}}));
  EXPECT_EQ(engine.request("tts_chat", {{"enabled", false}})["data"], json({{"enabled", false}}));
  // A missing "enabled" is an error; it is not taken as false or as a request to toggle.
  EXPECT_EQ(engine.request("tts_chat", json::object())["code"], "INVALID_DATA");
}

}  // namespace
}  // namespace vey::test
