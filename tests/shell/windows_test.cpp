// Opening the secondary windows and the close guard.
#include <gtest/gtest.h>

#include "fake_host.h"
#include "main/switches.h"

namespace {

using brindle::testing::TestShell;
using nlohmann::json;

// The first command creates the window, the second finds it by its label and only brings it
// forward.
TEST(OpenWindows, CreateThenFocus) {
  TestShell shell;
  ASSERT_TRUE(shell.call("open_journal", json::object()));
  const auto& journal = shell.host.windows.at("journal");
  EXPECT_EQ(journal.page, "index.html#journal");
  EXPECT_EQ(journal.title, "Journal de session · Brindle");
  EXPECT_EQ(std::tuple(journal.width, journal.height, journal.min_width, journal.min_height),
            std::tuple(1000, 700, 640, 420));
  // Drops what the creation recorded, so the list compared below holds the second command alone.
  // The comparison is exact: an extra call or another order fails, and the window has to be
  // unminimized and shown before it takes the focus.
  shell.host.calls.clear();
  ASSERT_TRUE(shell.call("open_journal", json::object()));
  EXPECT_EQ(shell.host.calls, (std::vector<std::string>{"unminimize:journal", "show:journal", "focus:journal"}));
}

TEST(OpenWindows, TableOfWindows) {
  struct Case {
    std::string command;
    json args;
    std::string label, title;
    int w, h, min_w, min_h;
  };
  const std::vector<Case> cases{
      {"open_viewer_tool", {{"kind", "points"}}, "viewer-points", "Ajouter des points · Brindle", 820, 720, 640, 520},
      {"open_viewer_tool", {{"kind", "merge"}}, "viewer-merge", "Fusionner des comptes · Brindle", 1040, 820, 640, 520},
      {"open_follow_overlay", {{"id", "last-follow"}}, "overlay-last-follow", "Last follow · Brindle", 1080, 820, 700, 580},
      {"open_follow_overlay", {{"id", "follow-alerts"}}, "overlay-follow-alerts", "Alertes follows · Brindle", 1080, 820, 700, 580},
      {"open_simulation", json::object(), "simulation", "Simulation de live — Brindle", 660, 650, 540, 580},
  };
  // A new shell for each row keeps the window absent beforehand, so the creation path runs and not
  // the one that focuses an existing window.
  for (const auto& c : cases) {
    TestShell shell;
    ASSERT_TRUE(shell.call(c.command, c.args)) << c.label;
    const auto& w = shell.host.windows.at(c.label);
    // The label doubles as the page fragment: viewer-points must load index.html#viewer-points.
    EXPECT_EQ(w.page, "index.html#" + c.label);
    EXPECT_EQ(w.title, c.title);
    EXPECT_EQ(std::tuple(w.width, w.height, w.min_width, w.min_height), std::tuple(c.w, c.h, c.min_w, c.min_h));
  }
  TestShell shell;
  // An unknown kind or id is refused with its own message.
  EXPECT_EQ(shell.call("open_viewer_tool", {{"kind", "other"}}).error(), "Outil de gestion viewers inconnu.");
  EXPECT_EQ(shell.call("open_follow_overlay", {{"id", "other"}}).error(), "Overlay inconnu.");
}

TEST(OpenWindows, SmallSelfTestSizes) {
  // The argument source is shared by the process, so it is put back with nullptr once the windows
  // are open; otherwise later tests would see these switches.
  brindle::set_argument_source([] { return brindle::ArgList{"b", "--smoke-test", "/tmp/r.json", "--smoke-small"}; });
  TestShell shell("/tmp/r.json");
  ASSERT_TRUE(shell.call("open_viewer_tool", {{"kind", "merge"}}));
  ASSERT_TRUE(shell.call("open_follow_overlay", {{"id", "last-follow"}}));
  ASSERT_TRUE(shell.call("open_journal", json::object()));
  brindle::set_argument_source(nullptr);
  // With --smoke-small the tool and overlay windows open at their minimum size: the merge tool
  // goes from 1040 to 640 wide, the overlay from 820 to 580 high. The journal ignores the switch
  // and keeps 1000, although its minimum is 640.
  EXPECT_EQ(shell.host.windows.at("viewer-merge").width, 640);
  EXPECT_EQ(shell.host.windows.at("overlay-last-follow").height, 580);
  EXPECT_EQ(shell.host.windows.at("journal").width, 1000);
}

TEST(CloseGuard, BusyToolKeepsItsWindowAndMainOpen) {
  TestShell shell;
  // Placed directly in the host, without the opening command, since the guard needs only a window
  // with this label and the engine's busy mark on the same label.
  shell.host.windows["viewer-merge"] = {};
  shell.services.engine->busy_windows.insert("viewer-merge");
  // A true result does not mean that the window went away: both requests return true and both
  // windows are still there afterwards.
  ASSERT_TRUE(shell.host.request_close("main"));
  ASSERT_TRUE(shell.host.request_close("viewer-merge"));
  EXPECT_TRUE(shell.host.window_exists("main"));
  EXPECT_TRUE(shell.host.window_exists("viewer-merge"));
  ASSERT_EQ(shell.host.events.size(), 2u);
  // The notice goes to the window that was asked to close, not to the busy one, so main hears
  // about the merge tool's work.
  EXPECT_EQ(shell.host.events[0].target, "main");
  EXPECT_EQ(shell.host.events[0].event, "viewer:busy");
  EXPECT_EQ(shell.host.events[0].payload,
            "Attends la fin de l’opération de gestion viewers avant de fermer cette fenêtre.");
  EXPECT_EQ(shell.host.events[1].target, "viewer-merge");
  // The busy check has to come before the shutdown starts: a refused close must not leave the
  // engine marked as closing.
  EXPECT_FALSE(shell.services.engine->is_closing);
}

TEST(CloseGuard, MainClosesOnceIntoTheExit) {
  TestShell shell;
  int stops = 0;
  // Both hooks share one counter. One run of each gives 2; a second shutdown would raise it to 4.
  shell.services.shutdown_hooks.stop_simulation = [&] { ++stops; };
  shell.services.shutdown_hooks.shutdown_engine = [&] { ++stops; };
  shell.host.windows["journal"] = {};
  ASSERT_TRUE(shell.host.request_close("journal"));
  EXPECT_FALSE(shell.host.window_exists("journal"));
  // Closing a secondary window removes it but starts no exit, so the code is still -1.
  EXPECT_EQ(shell.host.exit_code, -1);
  ASSERT_TRUE(shell.host.request_close("main"));
  // The repeated request arrives while main still exists. It must neither run the hooks again nor
  // send a second event.
  ASSERT_TRUE(shell.host.request_close("main"));
  EXPECT_TRUE(shell.host.window_exists("main"));  // the exit, not the close, ends it
  EXPECT_EQ(shell.host.exit_code, 0);
  EXPECT_EQ(stops, 2);
  // One event for three close requests: the journal's sends none and main's second sends none.
  ASSERT_EQ(shell.host.events.size(), 1u);
  EXPECT_EQ(shell.host.events[0].payload, (json{{"kind", "closing"}}));
}

}  // namespace
