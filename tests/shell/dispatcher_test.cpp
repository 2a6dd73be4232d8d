// The command table as pages see it: names, argument errors, window rules and
// the self-test commands, through a headless host.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <new>
#include <stdexcept>

#include <unistd.h>

#include "fake_host.h"
#include "main/dispatcher.h"
#include "main/smoke_commands.h"
#include "main/switches.h"

namespace {

using brindle::testing::TestShell;
using nlohmann::json;

// The refusal most window checks share. Commands with a text of their own have it spelled out in
// the case table.
const std::string kForbidden = "[IPC_FORBIDDEN] Commande non autorisée depuis cette fenêtre.";

// Replaces the process-wide source of command-line arguments for one test.
class WithArgs : public ::testing::Test {
 protected:
  void use_args(brindle::ArgList args) {
    // The lambda keeps its own copy of the arguments, because the source is called after use_args
    // has returned.
    brindle::set_argument_source([args] { return args; });
  }
  // The source is global, so leaving it set would carry one test's arguments into the next.
  void TearDown() override { brindle::set_argument_source(nullptr); }
};

// Names match exactly: case, a trailing space or a hyphen makes one unknown. An unknown name is
// left unhandled and gets no answer at all, which differs from a handled call that answers with an
// error. Adding or removing a command means changing the count.
TEST(Dispatcher, KnowsExactlyTheTwentyOneCommands) {
  EXPECT_EQ(brindle::command_table().size(), 21u);
  TestShell shell;
  for (auto name : {"Smoke_Mode", "smoke_mode ", "engine-request", ""}) {
    shell.call(name, json::object());
    EXPECT_FALSE(shell.handled) << name;
    EXPECT_EQ(shell.answers, 0) << name;
  }
}

// A refusal counts as an answer here, so empty arguments from the journal window are enough to
// exercise the entries. What must not happen is a command that stays silent, which would leave its
// page waiting, or one that answers twice.
TEST(Dispatcher, EveryCallIsAnsweredOnce) {
  TestShell shell;
  for (const auto& entry : brindle::command_table()) {
    if (entry.name == "complete_smoke") continue;  // would close the fake main window
    shell.call(std::string(entry.name), json::object(), "journal");
    EXPECT_TRUE(shell.handled) << entry.name;
    EXPECT_EQ(shell.answers, 1) << entry.name;
  }
}

// The error must hold both the command and the argument in backquotes, so {"operation": 3} has to
// mention `operation` and engine_request. A value of the wrong type is reported like a missing
// one.
TEST(Dispatcher, MissingOrIllTypedArgumentsNameTheArgument) {
  TestShell shell;
  struct Case {
    std::string command;
    json args;
    std::string argument;
  };
  const std::vector<Case> cases{
      {"engine_request", {{"data", json::object()}}, "operation"},
      {"engine_request", {{"operation", 3}, {"data", json::object()}}, "operation"},
      {"engine_request", {{"operation", "snapshot"}}, "data"},
      {"smoke_viewer", {{"kind", "merge"}, {"close", "yes"}}, "close"},
      {"smoke_follow_window", {{"close", true}, {"id", 4}}, "id"},
      {"export_logs", {{"language", false}}, "language"},
      {"overlay_link", {{"action", "copy"}}, "link"},
  };
  for (const auto& c : cases) {
    auto r = shell.call(c.command, c.args);
    ASSERT_FALSE(r) << c.command;
    EXPECT_NE(r.error().find("`" + c.argument + "`"), std::string::npos) << r.error();
    EXPECT_NE(r.error().find(c.command), std::string::npos) << r.error();
  }
  // Absent and null both mean "none" for optional arguments.
  EXPECT_TRUE(TestShell("/tmp/r.json").call("smoke_follow_window", {{"close", false}, {"id", nullptr}}));
}

// The arguments in each row are well formed, so the refusal can come only from the label of the
// calling window.
TEST(Dispatcher, WindowRulesOfCommandsThatCheckTheirCaller) {
  TestShell shell;
  struct Case {
    std::string command;
    json args;
    std::string label;
    std::string refusal;
  };
  // The rules differ by command, not just by window: main is refused viewer_request and
  // follow_request, and the simulation window may not even read a snapshot through engine_request.
  // A sibling tool window, viewer-points, is refused a merge as well.
  const std::vector<Case> cases{
      {"engine_request", {{"operation", "set_settings"}, {"data", json::object()}}, "journal", kForbidden},
      {"engine_request", {{"operation", "snapshot"}, {"data", json::object()}}, "simulation", kForbidden},
      {"viewer_request", {{"data", {{"action", "merge"}}}}, "main", kForbidden},
      {"viewer_request", {{"data", {{"action", "merge"}}}}, "viewer-points", kForbidden},
      {"follow_request", {{"data", {{"action", "load"}}}}, "main", kForbidden},
      {"follow_alert_request", {{"data", {{"action", "save"}}}}, "main", kForbidden},
      {"simulation_request", {{"data", {{"action", "state"}}}}, "journal", "Simulation non autorisée."},
      {"export_logs", json::object(), "simulation", kForbidden},
      {"interaction_file", {{"action", "sound"}}, "journal", kForbidden},
      {"overlay_link", {{"action", "copy"}, {"link", "x"}}, "journal", "Action d’overlay non autorisée."},
      {"copy_follow_alert_link", {{"link", "x"}}, "main", kForbidden},
      {"open_journal", json::object(), "simulation", kForbidden},
      {"open_simulation", json::object(), "journal", kForbidden},
      {"open_viewer_tool", {{"kind", "points"}}, "journal", kForbidden},
      {"open_follow_overlay", {{"id", "follow-alerts"}}, "journal", "Overlay inconnu."},
      {"app_update", {{"action", "check"}}, "journal", "Mise à jour non autorisée."},
  };
  for (const auto& c : cases) {
    auto r = shell.call(c.command, c.args, c.label);
    ASSERT_FALSE(r) << c.command;
    EXPECT_EQ(r.error(), c.refusal) << c.command << " from " << c.label;
  }
  EXPECT_TRUE(shell.host.calls.empty());  // nothing was opened, focused or closed
}

// Commands that take raw bytes and headers in place of JSON go through the same window check.
TEST(Dispatcher, RawBodyCommandFromAnotherWindowIsRefused) {
  TestShell shell;
  std::optional<brindle::CommandResult> result;
  brindle::Call call{"export_gifts_png", brindle::RawBody{{1, 2, 3}, {{"x-file-name", "a.png"}}}, "journal",
                     [&](brindle::CommandResult r) { result = r; }};
  // The handler returns true because the name is known; the refusal arrives through the callback.
  // It must have arrived by the next line, where the optional tells "not answered" from "answered
  // with an error".
  ASSERT_TRUE(brindle::invoke_handler(shell.services, std::move(call)));
  ASSERT_TRUE(result && !*result);
  EXPECT_EQ(result->error(), kForbidden);
}

// A body that throws fails its own call only: the task's thread does not end
// the studio and the UI thread does not unwind through GTK.
TEST(Dispatcher, AnExceptionInABodyBecomesItsAnswer) {
  // The page gets this fixed sentence whatever was thrown; "clipboard", the text of the second
  // exception below, must not replace it.
  const std::string kInternal = "Erreur interne du studio. Réessaie.";
  TestShell shell;
  shell.services.engine_call = [](const std::string&, const json&) -> std::expected<json, std::string> {
    throw std::bad_alloc();
  };

  // A task on a thread of its own, as the studio runs them.
  brindle::ThreadTaskRunner threads;
  // The body now throws on another thread, where an exception that escaped would end the process.
  shell.services.tasks = &threads;
  // The promise carries the answer from the task's thread to this one, and keeps it even if it is
  // set before get_future is called.
  std::promise<brindle::CommandResult> answered;
  brindle::Call call{"engine_request", json{{"operation", "snapshot"}, {"data", json::object()}}, "main",
                     [&](brindle::CommandResult r) { answered.set_value(std::move(r)); }};
  ASSERT_TRUE(brindle::invoke_handler(shell.services, std::move(call)));
  auto future = answered.get_future();
  // The bounded wait turns an answer that never comes into a failed check.
  ASSERT_EQ(future.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  auto task_answer = future.get();
  ASSERT_FALSE(task_answer);
  EXPECT_EQ(task_answer.error(), kInternal);

  // A command answered at once on the UI thread.
  struct ThrowingClipboard final : brindle::Desktop {
    // Only the clipboard write throws; the other members exist because the interface asks for
    // them, and they return harmless results.
    std::expected<void, std::string> write_clipboard(const std::string&) override {
      throw std::runtime_error("clipboard");
    }
    std::expected<void, std::string> open_uri(const std::string&) override { return {}; }
    brindle::DialogChoice save_file(const brindle::SaveDialog&) override { return std::nullopt; }
    brindle::DialogChoice open_file(const brindle::OpenDialog&) override { return std::nullopt; }
  } desktop;
  shell.services.desktop = &desktop;
  // The link has to pass the command's own checks, or the call would end in a refusal before
  // reaching the clipboard. Its token is ovl_ followed by 43 characters: forty times "a", then
  // "-_Z".
  const std::string link = "https://overlays.korrin.fr/overlays/follow-alerts/overlay?streamer=a&token=ovl_" +
                           std::string(40, 'a') + "-_Z";
  brindle::CommandResult at_once;
  // The label matters: the same command from main is refused by the window rules, and the
  // clipboard would not be reached.
  EXPECT_NO_THROW(at_once = shell.call("copy_follow_alert_link", {{"link", link}}, "overlay-follow-alerts"));
  EXPECT_EQ(shell.answers, 1);
  ASSERT_FALSE(at_once);
  EXPECT_EQ(at_once.error(), kInternal);
}

// A shell made without a report path is not in self-test mode. The two questions, smoke_mode and
// smoke_page, still answer, while the four commands that act or inspect refuse.
TEST(SmokeCommands, OutsideSelfTestMode) {
  TestShell shell;
  EXPECT_EQ(*shell.call("smoke_mode", json::object()), false);
  EXPECT_EQ(*shell.call("smoke_page", json::object()), "live");
  EXPECT_EQ(shell.call("smoke_viewer", {{"kind", "merge"}, {"close", true}}).error(), "Test non activé");
  EXPECT_EQ(shell.call("smoke_journal", {{"action", "status"}}).error(), "Test non activé");
  EXPECT_EQ(shell.call("smoke_follow_window", {{"close", true}}).error(), "Test non activé");
  EXPECT_EQ(shell.call("complete_smoke", {{"report", json::object()}}).error(), "Test non activé");
}

// Giving the shell a report path turns self-test mode on. The window count covers only the window
// of the requested kind, so it starts at 0 although main is alive.
TEST(SmokeCommands, ViewerAndJournalStatus) {
  TestShell shell("/tmp/report.json");
  EXPECT_EQ(*shell.call("smoke_mode", json::object()), true);
  EXPECT_EQ(shell.call("smoke_viewer", {{"kind", "other"}, {"close", false}}).error(), "Outil inconnu");
  EXPECT_EQ(*shell.call("smoke_viewer", {{"kind", "merge"}, {"close", false}}),
            (json{{"engine_closing", false}, {"engine_running", false}, {"main_alive", true}, {"window_count", 0}}));

  // A busy tool window refuses its close; the answer still counts it.
  shell.host.windows["viewer-merge"] = {};
  shell.services.engine->busy_windows.insert("viewer-merge");
  EXPECT_EQ((*shell.call("smoke_viewer", {{"kind", "merge"}, {"close", true}}))["window_count"], 1);
  shell.services.engine->busy_windows.clear();
  // With the busy mark gone the same close succeeds, which shows that the mark alone had held the
  // window.
  EXPECT_EQ((*shell.call("smoke_viewer", {{"kind", "merge"}, {"close", true}}))["window_count"], 0);

  EXPECT_EQ(shell.call("smoke_journal", {{"action", "dance"}}).error(), "Action de test inconnue");
  EXPECT_EQ((*shell.call("smoke_journal", {{"action", "close"}}))["journal_count"], 0);
  // Events left by the earlier calls would shift the indexes checked below.
  shell.host.events.clear();
  ASSERT_TRUE(shell.call("smoke_journal", {{"action", "emit"}}));
  ASSERT_EQ(shell.host.events.size(), 1u);
  EXPECT_EQ(shell.host.events[0].event, "engine:event");
  // dump() writes object keys in sorted order, so "entries" comes before "kind" however the
  // payload was built.
  EXPECT_EQ(shell.host.events[0].payload.dump(),
            R"({"entries":[{"id":1000000000,"text":"Journal smoke : message en temps réel","time":"2026-10-12T12:00:00Z"}],"kind":"logs"})");
}

// A missing id and an empty one both stand for last-follow, and the label is "overlay-" plus the
// id. Asking for follow-alerts counts 0 although the other overlay is open.
TEST(SmokeCommands, FollowWindowLabels) {
  TestShell shell("/tmp/report.json");
  shell.host.windows["overlay-last-follow"] = {};
  for (json args : {json{{"close", false}}, json{{"close", false}, {"id", ""}}, json{{"close", false}, {"id", "last-follow"}}})
    EXPECT_EQ(*shell.call("smoke_follow_window", args), (json{{"main_alive", true}, {"window_count", 1}}));
  EXPECT_EQ(*shell.call("smoke_follow_window", {{"close", false}, {"id", "follow-alerts"}}),
            (json{{"main_alive", true}, {"window_count", 0}}));
  // Closing without an id therefore removes overlay-last-follow, and the count drops from 1 to 0.
  EXPECT_EQ((*shell.call("smoke_follow_window", {{"close", true}}))["window_count"], 0);
}

// Empty arrays and objects stay on one line, and accented letters are written as they are, not as
// escapes.
TEST(SmokeReport, TwoSpaceIndentSortedKeysNoTrailingNewline) {
  json report = json::parse(R"({"b":1,"a":[true]})");
  EXPECT_EQ(brindle::format_smoke_report(report), "{\n  \"a\": [\n    true\n  ],\n  \"b\": 1\n}");
  EXPECT_EQ(brindle::format_smoke_report(json::parse(R"({"e":[],"o":{},"t":"é’"})")),
            "{\n  \"e\": [],\n  \"o\": {},\n  \"t\": \"é’\"\n}");
}

// These tests set the arguments because complete_smoke depends on them: with --smoke-hold the
// windows stay open, without it main is closed.
class CompleteSmoke : public WithArgs {};

// The file is complete by the time the call has answered. Closing main then marks the engine as
// closing, sends the "closing" event first and ends with exit code 0.
TEST_F(CompleteSmoke, WritesTheReportThenClosesMainIntoTheOrderlyExit) {
  auto dir = std::filesystem::temp_directory_path() / "brindle-complete-smoke";
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "report.json").string();
  use_args({"brindle", "--smoke-test", path});
  TestShell shell(path);
  ASSERT_TRUE(shell.call("complete_smoke", {{"report", {{"ok", true}}}}));
  std::ifstream in(path);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "{\n  \"ok\": true\n}");
  EXPECT_TRUE(shell.services.engine->is_closing);
  EXPECT_EQ(shell.host.exit_code, 0);
  ASSERT_FALSE(shell.host.events.empty());
  EXPECT_EQ(shell.host.events[0].payload, (json{{"kind", "closing"}}));
  // A second report while closing is written and still answered null.
  EXPECT_TRUE(shell.call("complete_smoke", {{"report", 2}}));
}

// The verdict of the last report written is kept for the line printed at the
// end of the run; an unwritten report leaves it unknown.
TEST_F(CompleteSmoke, KeepsTheVerdictOfTheLastReportWritten) {
  // The process id in the name keeps test runs at the same time from writing to one file.
  const std::string path =
      (std::filesystem::temp_directory_path() / ("brindle-verdict-" + std::to_string(::getpid()) + ".json")).string();
  // Holding the windows open lets the same shell take a second report without an exit in between.
  use_args({"brindle", "--smoke-test", path, "--smoke-hold"});
  TestShell shell(path);
  // The verdict has three states: unset while no report is written, an empty list when the checks
  // passed, and otherwise the paths of the failed parts.
  EXPECT_FALSE(shell.services.engine->smoke_failures);
  ASSERT_TRUE(shell.call("complete_smoke", {{"report", {{"studio_live", {{"error", "Timed out"}}}}}}));
  EXPECT_EQ(shell.services.engine->smoke_failures, std::vector<std::string>{"studio_live"});
  ASSERT_TRUE(shell.call("complete_smoke", {{"report", {{"studio_live", {{"shown", true}}}}}}));
  // The second report replaces the verdict of the first; failures do not add up.
  EXPECT_EQ(shell.services.engine->smoke_failures, std::vector<std::string>{});
  std::filesystem::remove(path);

  TestShell unwritable("/nonexistent-folder/report.json");
  // This report holds a failed check, yet the verdict stays unset because the write failed: it
  // follows the file, not the call.
  EXPECT_FALSE(unwritable.call("complete_smoke", {{"report", {{"a", {{"error", "x"}}}}}}));
  EXPECT_FALSE(unwritable.services.engine->smoke_failures);
}

// The report is still accepted, but the step that closes main is left out, so the engine does not
// start closing.
TEST_F(CompleteSmoke, HoldKeepsEveryWindowOpen) {
  const std::string path = (std::filesystem::temp_directory_path() / "brindle-hold.json").string();
  use_args({"brindle", "--smoke-test", path, "--smoke-hold"});
  TestShell shell(path);
  ASSERT_TRUE(shell.call("complete_smoke", {{"report", json::array()}}));
  EXPECT_FALSE(shell.services.engine->is_closing);
  EXPECT_TRUE(shell.host.window_exists("main"));
}

// The write comes before the close, so a failure stops the sequence there. The page receives the
// system's error text and the studio goes on running.
TEST_F(CompleteSmoke, UnwritableReportKeepsTheStudioRunning) {
  const std::string path = "/nonexistent-folder/report.json";
  use_args({"brindle", "--smoke-test", path});
  TestShell shell(path);
  auto r = shell.call("complete_smoke", {{"report", json::object()}});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("No such file or directory"), std::string::npos);
  EXPECT_FALSE(shell.services.engine->is_closing);
}

// Without --smoke-hold the command needs main to close it; when that window no longer exists the
// call answers with an error.
TEST_F(CompleteSmoke, MainGone) {
  const std::string path = (std::filesystem::temp_directory_path() / "brindle-nomain.json").string();
  use_args({"brindle", "--smoke-test", path});
  TestShell shell(path);
  shell.host.windows.clear();
  EXPECT_EQ(shell.call("complete_smoke", {{"report", 1}}).error(), "Fenêtre absente");
}

}  // namespace
