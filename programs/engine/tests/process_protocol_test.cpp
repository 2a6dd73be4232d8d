// The engine as the shell sees it: start-up, replies, malformed input, exit.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <tuple>

#include "engine_process.h"
#include "message_rules.h"

namespace vey::test {
namespace {

// Checks what a program driving the engine can rely on: the first messages, one reply per usable
// request, the refusal of bad lines, and the exit. Requests go out as lines and replies are
// matched by id with is_reply(), because the same stream also carries snapshots and other messages
// nobody asked for. A missing id counts as 0 there. Tests that send broken lines finish with an
// ordinary snapshot request, which shows that the engine still reads its input. The shutdown test
// also compares the config folder before and after the engine ends.
bool is_reply(const json& m, std::uint64_t id) { return m.value("kind", "") == "reply" && m.value("id", 0ull) == id; }

TEST(EngineProtocol, AnnouncesReadyThenASnapshot) {
  TempDir dir;
  EngineProcess engine(dir.path());
  // Once the snapshot is there, the message before it is there too, so the list can be copied and
  // checked by position.
  ASSERT_TRUE(engine.wait_for([](const json& m) { return m.value("kind", "") == "snapshot"; }));
  const auto first = engine.messages();
  ASSERT_GE(first.size(), 2u);
  // The comparison is exact, so a member added to the greeting fails here as well.
  EXPECT_EQ(first[0], json({{"kind", "ready"}, {"protocol", 1}}));
  EXPECT_EQ(first[1]["kind"], "snapshot");
  const json& snapshot = first[1]["data"];
  EXPECT_EQ(snapshot["simulation_mode"], false);
  EXPECT_EQ(snapshot["settings"]["ws_url"], "ws://127.0.0.1:8080");
  EXPECT_EQ(snapshot["states"]["tiktok"], json({{"status", "idle"}, {"text", "Non connecté"}}));
  EXPECT_EQ(snapshot["auth"]["status"], "signed_out");
  EXPECT_EQ(snapshot["interactions"]["selected"], "Profil par défaut");
  EXPECT_TRUE(snapshot["logs"].is_array());
}

// All cases run in order on one engine, so a case can depend on what the ones before it left:
// "disconnect" follows "connect" and "auth_cancel" follows "auth_begin".
TEST(EngineProtocol, EveryOperationAnswersWithItsShape) {
  TempDir dir;
  EngineProcess engine(dir.path());
  struct Case {
    std::string operation;
    json data;
    bool ok;
    std::vector<std::string> members;  // members the reply data must have (or the error code)
  };
  // The boundaries of the statistics query are Unix seconds for the same instants as its start and
  // end: 1772323200 is 1 March 2026 at 00:00 UTC, and 1772409600 is 86400 seconds later.
  const std::vector<Case> cases = {
      {"snapshot", json::object(), true, {"generation", "settings", "states", "metrics", "auth", "logs", "simulation_mode"}},
      {"set_settings", {{"auto_connect", false}}, true, {"username", "ws_url", "api_url", "node_bin", "auto_connect"}},
      {"clear_logs", json::object(), true, {"watermark"}},
      {"connect", {{"username", "creator"}}, true, {}},
      {"disconnect", json::object(), true, {}},
      {"auth_begin", {{"api_url", "https://points.example.org"}}, true, {"authorization_url"}},
      {"auth_cancel", json::object(), true, {}},
      {"auth_logout", json::object(), true, {}},
      {"tts_chat", {{"enabled", true}}, true, {"enabled"}},
      {"tts_chat", {{"enabled", "yes"}}, false, {"INVALID_DATA"}},
      {"statistics",
       {{"action", "query"}, {"start", "2026-03-01T00:00:00.000Z"}, {"end", "2026-03-02T00:00:00.000Z"},
        {"boundaries", {1772323200, 1772409600}}},
       true,
       {"source", "recording", "recording_error", "totals", "points", "sessions"}},
      {"statistics", {{"action", "demo"}}, false, {"UNKNOWN_ACTION"}},
      {"simulation_mode", {{"enabled", false}}, true, {"enabled"}},
      {"prepare_update", json::object(), true, {}},
      {"viewer_admin", json::object(), false, {"INVALID_REQUEST"}},  // no action, no tool
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.operation + " " + c.data.dump());
    const json reply = engine.request(c.operation, c.data);
    ASSERT_EQ(reply["ok"], c.ok) << reply.dump();
    if (c.ok) {
      ASSERT_TRUE(reply["data"].is_object());
      // Only the presence of the listed names is checked. Further members pass, and an empty list
      // asks for no more than an object.
      for (const auto& name : c.members) EXPECT_TRUE(reply["data"].contains(name)) << name;
    } else {
      // A refused case must therefore list its error code first, as front() needs an element.
      EXPECT_EQ(reply["code"], c.members.front());
      EXPECT_FALSE(reply["error"].get<std::string>().empty());
    }
  }
}

TEST(EngineProtocol, UnknownOperationIsRefusedInFrench) {
  TempDir dir;
  EngineProcess engine(dir.path());
  const json reply = engine.request("dance", json::object());
  EXPECT_EQ(reply["ok"], false);
  EXPECT_EQ(reply["code"], "UNKNOWN_OPERATION");
  EXPECT_EQ(reply["error"], "Opération inconnue du moteur.");
}

TEST(EngineProtocol, SurvivesMalformedLines) {
  TempDir dir;
  EngineProcess engine(dir.path());
  // The 300 arrays are closed properly, so this is valid JSON that only its depth can get refused.
  const std::string deep = std::string(300, '[') + std::string(300, ']');
  engine.send_line("not json at all");
  engine.send_line("");
  engine.send_line("\r");
  engine.send_line("[1,2,3]");
  engine.send_line(std::string(200000, '['));  // deep and unterminated, no id
  // Id 0 does not count as usable: the request is otherwise well formed and still gets no reply.
  engine.send_line(R"({"data":{},"id":0,"operation":"snapshot","protocol":1})");
  engine.send_line(R"({"data":{},"id":11,"operation":"snapshot","protocol":7})");
  engine.send_line(R"({"data":"text","id":12,"operation":"snapshot","protocol":1})");
  engine.send_line(R"({"data":{"x":)" + deep + R"(},"id":13,"operation":"snapshot","protocol":1})");
  // The line ends in a carriage return, as from a sender with Windows line ends, and must be
  // served all the same. The unknown member in its data does no harm either.
  engine.send_line(R"({"data":{"x":"\u00e9"},"id":14,"operation":"snapshot","protocol":1})" "\r");
  struct Expected {
    std::uint64_t id;
    bool ok;
    const char* code;
  };
  // Each reply is looked up by id, so the test does not depend on the order in which they arrive.
  for (const Expected e : {Expected{11, false, "PROTOCOL_VERSION"}, Expected{12, false, "INVALID_DATA"},
                           Expected{13, false, "REQUEST_TOO_DEEP"}, Expected{14, true, ""}}) {
    const auto reply = engine.wait_for([&](const json& m) { return is_reply(m, e.id); });
    ASSERT_TRUE(reply) << e.id;
    EXPECT_EQ((*reply)["ok"], e.ok);
    if (!e.ok) EXPECT_EQ((*reply)["code"], e.code);
  }
  // Nothing was answered for the lines without a usable id, and the engine still works.
  for (const json& m : engine.messages()) {
    if (m.value("kind", "") == "reply") EXPECT_GE(m["id"].get<std::uint64_t>(), 11u);
  }
  EXPECT_EQ(engine.request("snapshot")["ok"], true);
}

// Lines the JSON reader refuses but whose id is plain to see are refused by
// name: the shell would otherwise wait its whole time-out for them.
TEST(EngineProtocol, AnswersUnreadableRequestsThatCarryAnId) {
  TempDir dir;
  EngineProcess engine(dir.path());
  struct Case {
    std::string what;
    std::string data;  // the text of "data" as written on the line
  };
  // The first case is an ordinary literal because a raw one would not turn \xc3 into a byte. 0xC3
  // needs a continuation byte after it, which 0x28 is not, and 0xFF never occurs in UTF-8. 1e400
  // is beyond a double, whose largest value is about 1.8e308.
  const std::vector<Case> cases = {
      {"invalid UTF-8", "{\"name\":\"\xc3\x28\xff\"}"},
      {"lone surrogate escape", R"({"name":"\ud800"})"},
      {"NaN", R"({"level":NaN})"},
      {"number out of range", R"({"level":1e400})"},
      {"id inside the data", R"({"id":99,"level":-Infinity})"},
  };
  std::uint64_t id = 40;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ++id;
    // The line is joined as text because the JSON library could not write these values itself: it
    // throws on invalid UTF-8 and turns NaN into null. The data stands before the id, so in the
    // last case the engine meets 99 first and must still answer 45.
    engine.send_line(R"({"data":)" + c.data + R"(,"id":)" + std::to_string(id) + R"(,"operation":"set_settings","protocol":1})");
    const auto reply = engine.wait_for([&](const json& m) { return is_reply(m, id); });
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)["ok"], false);
    EXPECT_EQ((*reply)["code"], "INVALID_REQUEST");
    EXPECT_EQ((*reply)["error"], "Commande invalide.");
  }
  for (const json& m : engine.messages()) EXPECT_FALSE(is_reply(m, 99)) << "answered an id from inside the data";
  // Nothing of the refused lines was applied, and the engine goes on.
  const json settings = engine.request("snapshot")["data"]["settings"];
  EXPECT_EQ(settings["username"], "");
}

TEST(EngineProtocol, SkipsALineOverTheFrameLimit) {
  TempDir dir;
  EngineProcess engine(dir.path());
  // One byte over the limit, shaped like a request so only its size can refuse it.
  std::string line = R"({"data":{"pad":")";
  const std::string tail = R"("},"id":77,"operation":"snapshot","protocol":1})";
  // The padding makes up the exact size: 16 bytes of opening, 33,554,370 of "x" and 47 of ending
  // give 33,554,433.
  line += std::string(33'554'432 + 1 - line.size() - tail.size(), 'x');
  line += tail;
  ASSERT_EQ(line.size(), 33'554'433u);
  engine.send_line(line);
  // This request follows the long line on the same input, so its reply shows that the engine found
  // the start of the next line.
  const json reply = engine.request("snapshot");
  EXPECT_EQ(reply["ok"], true);
  for (const json& m : engine.messages()) EXPECT_FALSE(is_reply(m, 77)) << "the oversized line was served";
}

TEST(EngineProtocol, ExitsCleanlyWhenItsInputCloses) {
  TempDir dir;
  EngineProcess engine(dir.path());
  // The input is closed only after start-up is over, so the test covers a running engine.
  ASSERT_TRUE(engine.wait_for([](const json& m) { return m.value("kind", "") == "snapshot"; }));
  engine.close_input();
  EXPECT_EQ(engine.wait_exit(), 0);
}

// Every entry of the config folder: inode, size and modification time. A
// rewrite through a temporary file and a rename changes the inode.
using FolderState = std::map<std::string, std::tuple<ino_t, off_t, long, long>>;

FolderState folder_state(const std::filesystem::path& dir) {
  FolderState state;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    struct stat info {};
    // lstat looks at a link itself, not its target. An entry that disappears between the listing
    // and this call is left out.
    if (::lstat(entry.path().c_str(), &info) != 0) continue;
    // The nanoseconds tell apart two writes within the same second.
    state[entry.path().filename().string()] = {info.st_ino, info.st_size, info.st_mtim.tv_sec, info.st_mtim.tv_nsec};
  }
  return state;
}

// "shutdown" writes every file before it answers, and nothing after: the
// shell ends the engine as soon as it has the reply.
TEST(EngineProtocol, ShutdownSavesBeforeItAnswersAndWritesNothingAfter) {
  // The three ways the engine can end once it has answered. The folder must look the same after
  // each of them.
  enum class Then { WaitForExit, CloseInput, Kill };
  for (const Then then : {Then::WaitForExit, Then::CloseInput, Then::Kill}) {
    SCOPED_TRACE(static_cast<int>(then));
    TempDir dir;
    EngineProcess engine(dir.path());
    // A change to save, and a log line whose delayed save is still armed.
    ASSERT_EQ(engine.request("set_settings", {{"username", "creator"}})["ok"], true);
    const json reply = engine.request("shutdown");
    EXPECT_EQ(reply["ok"], true);
    // Taken right after the reply and before the engine is ended, so any later write shows up as a
    // difference.
    const FolderState at_reply = folder_state(dir.path());
    EXPECT_TRUE(at_reply.contains("settings.json"));
    EXPECT_TRUE(at_reply.contains("session-log.json"));
    // A temporary file left here would mean that a save was still under way when the reply was
    // sent.
    for (const auto& [name, info] : at_reply) EXPECT_FALSE(name.ends_with(".tmp")) << name;
    switch (then) {
      case Then::WaitForExit:
        EXPECT_EQ(engine.wait_exit(), 0);
        break;
      case Then::CloseInput:
        engine.close_input();
        EXPECT_EQ(engine.wait_exit(), 0);
        break;
      case Then::Kill:
        engine.kill();
        break;
    }
    // Compares the whole map, so an entry that was added, removed or rewritten fails the test.
    EXPECT_EQ(folder_state(dir.path()), at_reply);
    // Two equal states could both hold an old file, so the content is checked for the change as
    // well.
    const json file = json::parse(std::ifstream(dir.path() / "settings.json"), nullptr, false);
    EXPECT_EQ(file.value("username", ""), "creator");
  }
}

TEST(EngineProtocol, IgnoresUnknownSwitchesAndTakesFixtureSwitches) {
  TempDir dir;
  // The unknown switch and the stray "x" must be skipped, and "--config-dir" ends the list without
  // a value, which must not keep the engine from starting.
  EngineProcess engine(dir.path(), {"--viewer-fixture", "--fusion-fixture", "--future-switch", "x", "--config-dir"});
  EXPECT_EQ(engine.request("snapshot")["ok"], true);
}

}  // namespace
}  // namespace vey::test
