// The viewer tools' road to the engine: "Action absente", one operation per
// window, the race with the close of "main", and the backups folder check.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "file_fixture.h"
#include "main/backup_folder.h"
#include "main/viewer_command.h"

namespace {

namespace fs = std::filesystem;
using brindle::testing::FileCommandTest;
using nlohmann::json;

const std::string kBusyText = "Une opération est déjà en cours dans cette fenêtre.";

// Tests set `reply` to script the engine, then go in through the shell's `call` or through
// `direct`. What they check afterwards is the engine calls, the desktop record and the set of busy
// windows. `start` has to run first, because the helpers all work on the shell it selects.
class ViewerRequest : public FileCommandTest {
 protected:
  // Calls the command function itself with a hand-built call, wrapping the data under "data" as
  // the page's arguments do. A test can use it from inside `reply` to send a second request while
  // the first is still running.
  brindle::CommandResult direct(const std::string& label, json data) {
    brindle::Call call{"viewer_request", json{{"data", std::move(data)}}, label, nullptr};
    return brindle::viewer_request(shell_ref().services, call);
  }
  brindle::testing::TestShell& shell_ref() { return *current_; }
  // Registers the two viewer windows on a new shell. A report path puts it in self-test mode, none
  // in normal mode. A second `start` in the same test moves the helpers to the newer shell.
  brindle::testing::TestShell& start(std::optional<std::string> report = std::nullopt) {
    current_ = &shell(std::move(report));
    current_->host.windows["viewer-points"] = {};
    current_->host.windows["viewer-merge"] = {};
    return *current_;
  }
  // Tests also ask this from inside `reply`, so the command must not hold `busy_mutex` while it
  // waits for the engine, or this lock would block.
  bool busy(const std::string& label) {
    std::lock_guard lock(current_->services.engine->busy_mutex);
    return current_->services.engine->busy_windows.contains(label);
  }
  // Counts marks under any label, so a zero also rules out one left behind for a window the test
  // did not think to name.
  std::size_t busy_count() {
    std::lock_guard lock(current_->services.engine->busy_mutex);
    return current_->services.engine->busy_windows.size();
  }

 private:
  // Not owned, and null until `start` sets it.
  brindle::testing::TestShell* current_ = nullptr;
};

TEST_F(ViewerRequest, DataWithoutATextActionIsRefusedBeforeAnythingElse) {
  auto& s = start();
  // The bare string "search" is a real action name, yet it is refused too: the action has to be a
  // text inside an object.
  for (json data : {json("search"), json::array(), json::object(), json{{"action", 3}}, json{{"action", nullptr}}}) {
    auto r = s.call("viewer_request", {{"data", data}}, "viewer-points");
    ASSERT_FALSE(r) << data;
    EXPECT_EQ(r.error(), "Action absente") << data;
  }
  EXPECT_TRUE(engine_calls.empty());
  EXPECT_EQ(busy_count(), 0u);
}

TEST_F(ViewerRequest, SendsViewerAdminWithTheToolOfTheCallingWindow) {
  auto& s = start();
  reply = [](const std::string&, const json&) -> std::expected<json, std::string> {
    return json{{"ok", true}, {"result", {{"path", "/elsewhere"}}}};
  };
  // The page's own "tool" never decides which tool asks.
  auto r = s.call("viewer_request", {{"data", {{"action", "merge"}, {"tool", "points"}, {"a", 1}}}}, "viewer-merge");
  ASSERT_TRUE(r) << r.error();
  // The engine's reply comes back whole, wrapper included.
  EXPECT_EQ(*r, (json{{"ok", true}, {"result", {{"path", "/elsewhere"}}}}));
  ASSERT_TRUE(s.call("viewer_request", {{"data", {{"action", "credit"}}}}, "viewer-points"));
  ASSERT_EQ(engine_calls.size(), 2u);
  EXPECT_EQ(engine_calls[0].operation, "viewer_admin");
  // The page said "points" but called from "viewer-merge", so "merge" is sent and the unrelated
  // "a" goes through untouched. The next call carried no tool at all and gets "points" from its
  // window.
  EXPECT_EQ(engine_calls[0].data, (json{{"action", "merge"}, {"tool", "merge"}, {"a", 1}}));
  EXPECT_EQ(engine_calls[1].data, (json{{"action", "credit"}, {"tool", "points"}}));
  // Only "backups" opens anything, even when another reply names a path.
  EXPECT_TRUE(desktop.opened.empty());
  EXPECT_EQ(busy_count(), 0u);
}

TEST_F(ViewerRequest, EngineFailurePassesThroughAndFreesTheWindow) {
  auto& s = start();
  const std::string timeout =
      "[IPC_TIMEOUT] Le moteur n’a pas répondu dans le délai prévu. Vérifie le résultat avant de recommencer.";
  reply = [&](const std::string&, const json&) -> std::expected<json, std::string> {
    return std::unexpected(timeout);
  };
  // The engine's error reaches the page word for word, with its code in brackets.
  EXPECT_EQ(s.call("viewer_request", {{"data", {{"action", "search"}}}}, "viewer-points").error(), timeout);
  EXPECT_FALSE(busy("viewer-points"));
  // A second request from the same window succeeds only if the failed one dropped its busy mark.
  reply = [](const std::string&, const json&) -> std::expected<json, std::string> { return json{{"n", 2}}; };
  EXPECT_EQ(*s.call("viewer_request", {{"data", {{"action", "search"}}}}, "viewer-points"), (json{{"n", 2}}));
}

TEST_F(ViewerRequest, WithoutAnEngineRoadTheAnswerIsEngineUnavailable) {
  auto& s = start();
  // With no road set, the command has to answer with an error of its own and leave no busy mark.
  s.services.engine_call = nullptr;
  EXPECT_EQ(s.call("viewer_request", {{"data", {{"action", "search"}}}}, "viewer-points").error(),
            "[IPC_UNAVAILABLE] Moteur indisponible.");
  EXPECT_EQ(busy_count(), 0u);
}

TEST_F(ViewerRequest, OneOperationPerWindowWhileOtherWindowsGoOn) {
  start();
  std::vector<brindle::CommandResult> nested;
  int depth = 0;
  reply = [&](const std::string&, const json& data) -> std::expected<json, std::string> {
    // Only the first engine call nests. The outer request sees depth 0 and sends two more; the one
    // from "viewer-merge" sees depth 1 and just echoes its data, so the nesting stops there.
    if (depth++ == 0) {
      EXPECT_TRUE(busy("viewer-points"));
      nested.push_back(direct("viewer-points", {{"action", "search"}}));
      nested.push_back(direct("viewer-merge", {{"action", "search"}}));
      EXPECT_TRUE(busy("viewer-points"));  // the refusal did not disturb the running one
    }
    return data;
  };
  auto first = direct("viewer-points", {{"action", "search"}});
  ASSERT_TRUE(first);
  ASSERT_EQ(nested.size(), 2u);
  ASSERT_FALSE(nested[0]);
  EXPECT_EQ(nested[0].error(), kBusyText);
  EXPECT_TRUE(nested[1]) << nested[1].error();
  // The outer request and the nested one from "viewer-merge" make two; the refused one never
  // reached the engine.
  EXPECT_EQ(engine_calls.size(), 2u);
  EXPECT_EQ(busy_count(), 0u);
  // Free again at once.
  EXPECT_TRUE(direct("viewer-points", {{"action", "search"}}));
}

TEST_F(ViewerRequest, AFailureThatUnwindsStillFreesTheWindow) {
  start();
  reply = [](const std::string&, const json&) -> std::expected<json, std::string> {
    throw std::runtime_error("lost");
  };
  // The exception must reach the caller and the mark must still go, so freeing the window cannot
  // depend on a statement that runs only after the engine call returns.
  EXPECT_THROW(direct("viewer-merge", {{"action", "merge"}}), std::runtime_error);
  EXPECT_FALSE(busy("viewer-merge"));
}

TEST_F(ViewerRequest, ARunningOperationKeepsMainAndItsWindowOpen) {
  auto& s = start();
  reply = [&](const std::string&, const json&) -> std::expected<json, std::string> {
    // `request_close` returns true even when the window stays open, so the `window_exists` checks
    // further down are what tell a held window from a closed one.
    EXPECT_TRUE(s.host.request_close("main"));
    EXPECT_TRUE(s.host.request_close("viewer-merge"));
    EXPECT_TRUE(s.host.request_close("viewer-points"));  // idle: closes
    return json::object();
  };
  ASSERT_TRUE(s.call("viewer_request", {{"data", {{"action", "merge"}}}}, "viewer-merge"));
  EXPECT_TRUE(s.host.window_exists("main"));
  EXPECT_TRUE(s.host.window_exists("viewer-merge"));
  EXPECT_FALSE(s.host.window_exists("viewer-points"));
  // A held close must leave this flag alone: once it is set, later requests are refused, as the
  // next test shows.
  EXPECT_FALSE(s.services.engine->is_closing);
  EXPECT_EQ(s.host.exit_code, -1);
  // One event for each window that was held, in the order the closes were tried, and none for the
  // idle one that closed.
  ASSERT_EQ(s.host.events.size(), 2u);
  EXPECT_EQ(s.host.events[0].target, "main");
  EXPECT_EQ(s.host.events[0].event, "viewer:busy");
  EXPECT_EQ(s.host.events[1].target, "viewer-merge");
  // Once the operation is over both close as usual.
  EXPECT_TRUE(s.host.request_close("viewer-merge"));
  EXPECT_FALSE(s.host.window_exists("viewer-merge"));
  EXPECT_TRUE(s.host.request_close("main"));
  EXPECT_TRUE(s.services.engine->is_closing);
}

TEST_F(ViewerRequest, NothingIsAdmittedOnceMainBeganClosing) {
  auto& s = start();
  // Nothing is running here, so the close goes through and sets `is_closing`, which must stop the
  // request before the engine is asked.
  ASSERT_TRUE(s.host.request_close("main"));
  ASSERT_TRUE(s.services.engine->is_closing);
  auto r = s.call("viewer_request", {{"data", {{"action", "credit"}}}}, "viewer-points");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Application en cours de fermeture.");
  EXPECT_TRUE(engine_calls.empty());
  EXPECT_EQ(busy_count(), 0u);
}

// Backups, in self-test mode so the root sits in the scratch folder:
// <dir>/report.profile/viewer-merges.
class Backups : public ViewerRequest {
 protected:
  // Builds one entry for each way a path can mislead. "viewer-merges-old" begins with the
  // permitted folder's own name, so a plain text prefix test would let it in; one link leads
  // outside and the other stays within. The root is "report.profile" because the report is
  // "report.json".
  void SetUp() override {
    ViewerRequest::SetUp();
    permitted = dir() / "report.profile" / "viewer-merges";
    fs::create_directories(permitted / "2026-10-12");
    fs::create_directories(dir() / "report.profile" / "viewer-merges-old");
    fs::create_directories(dir() / "outside");
    std::ofstream(permitted / "notes.txt") << "x";
    fs::create_directory_symlink(dir() / "outside", permitted / "link-out");
    fs::create_directory_symlink(permitted / "2026-10-12", permitted / "link-in");
    start(path("report.json"));
  }
  // The reply is captured by value because the lambda runs after this function has returned.
  void backups_reply(json reply_data) {
    reply = [reply_data](const std::string&, const json&) -> std::expected<json, std::string> { return reply_data; };
  }
  brindle::CommandResult backups() {
    return shell_ref().call("viewer_request", {{"data", {{"action", "backups"}}}}, "viewer-merge");
  }
  static json naming(const std::string& folder) { return {{"ok", true}, {"result", {{"path", folder}}}}; }
  fs::path permitted;
};

TEST_F(Backups, OnlyFoldersAtOrBelowThePermittedFolderAreOpened) {
  struct Case {
    std::string folder;
    std::optional<fs::path> opens;  // the checked folder, or the refusal below
    std::string refusal;
  };
  const std::string p = permitted.string();
  // Existing places outside the folder, and a plain file inside it, are "non autorisé"; paths that
  // cannot be resolved are "invalide". The NUL case gives its length of 4 explicitly: without it
  // the string would end at the NUL, leaving just the permitted folder, which is allowed.
  const std::vector<Case> cases{
      {p, permitted, ""},
      {p + "/", permitted, ""},
      {p + "/2026-10-12", permitted / "2026-10-12", ""},
      {p + "/./2026-10-12/../2026-10-12", permitted / "2026-10-12", ""},
      {p + "/link-in", permitted / "2026-10-12", ""},  // opened under its real name
      {p + "/..", std::nullopt, "Dossier de sauvegarde non autorisé."},
      {p + "/../viewer-merges-old", std::nullopt, "Dossier de sauvegarde non autorisé."},
      {p + "-old", std::nullopt, "Dossier de sauvegarde non autorisé."},
      {p + "/link-out", std::nullopt, "Dossier de sauvegarde non autorisé."},
      {p + "/notes.txt", std::nullopt, "Dossier de sauvegarde non autorisé."},
      {"/", std::nullopt, "Dossier de sauvegarde non autorisé."},
      {p + "/missing", std::nullopt, "Dossier de sauvegarde invalide."},
      {"", std::nullopt, "Dossier de sauvegarde invalide."},
      {p + std::string("\0/..", 4), std::nullopt, "Dossier de sauvegarde invalide."},
  };
  for (const auto& c : cases) {
    // The desktop record lasts across cases, and the count of 1 below is for this case alone.
    desktop.opened.clear();
    backups_reply(naming(c.folder));
    auto r = backups();
    if (c.opens) {
      ASSERT_TRUE(r) << c.folder << ": " << r.error();
      // The page gets the folder as the engine spelled it, while the desktop gets the resolved
      // one: for "link-in" the reply still says "link-in" but "2026-10-12" is opened.
      EXPECT_EQ(*r, naming(c.folder));
      ASSERT_EQ(desktop.opened.size(), 1u) << c.folder;
      EXPECT_EQ(desktop.opened[0], brindle::file_uri(*c.opens)) << c.folder;
    } else {
      ASSERT_FALSE(r) << c.folder;
      EXPECT_EQ(r.error(), c.refusal) << c.folder;
      EXPECT_TRUE(desktop.opened.empty()) << c.folder;
    }
    EXPECT_EQ(busy_count(), 0u);
  }
}

TEST_F(Backups, RepliesThatOpenNothing) {
  // Not a success: the reply is the answer and nothing is opened.
  for (json r : {json{{"ok", false}, {"result", {{"path", permitted.string()}}}}, json{{"ok", "true"}}, json("done"),
                 json::array()}) {
    backups_reply(r);
    // The first of these names the permitted folder itself, and the text "true" is not the
    // boolean, so only a real `true` leads to opening.
    EXPECT_EQ(*backups(), r);
  }
  // A success that names no folder.
  for (json r : {json{{"ok", true}}, json{{"ok", true}, {"result", "x"}}, json{{"ok", true}, {"result", json::object()}},
                 json{{"ok", true}, {"result", {{"path", 7}}}}}) {
    backups_reply(r);
    EXPECT_EQ(backups().error(), "Dossier de sauvegarde absent") << r;
  }
  EXPECT_TRUE(desktop.opened.empty());
}

TEST_F(Backups, FileManagerFailure) {
  desktop.open_fails = true;
  backups_reply(naming(permitted.string()));
  // The desktop's own "no handler" is replaced by a text meant for the user.
  EXPECT_EQ(backups().error(), "Impossible d’ouvrir le dossier de sauvegarde.");
  EXPECT_EQ(busy_count(), 0u);
}

TEST_F(Backups, PermittedFolderNotCreatedYet) {
  // This removes both the permitted folder and the one the engine names. The answer is
  // "indisponible" rather than "invalide", so the permitted folder is checked first.
  fs::remove_all(dir() / "report.profile");
  backups_reply(naming(permitted.string()));
  EXPECT_EQ(backups().error(), "Dossier de sauvegarde indisponible.");
  EXPECT_TRUE(desktop.opened.empty());
}

TEST_F(Backups, NormalModeUsesTheHomeFolder) {
  const char* saved = std::getenv("HOME");
  // Copied into a string because the pointer from `getenv` may not survive the `setenv` below.
  const std::optional<std::string> home = saved ? std::optional<std::string>(saved) : std::nullopt;
  start();  // no report: normal mode
  const fs::path studio = dir() / "home" / ".tiktoklive_app" / "viewer-merges";
  fs::create_directories(studio);
  backups_reply(naming(studio.string()));

  ::setenv("HOME", (dir() / "home").c_str(), 1);
  EXPECT_TRUE(backups());
  // The self-test root is not permitted outside self-test mode.
  backups_reply(naming(permitted.string()));
  EXPECT_EQ(backups().error(), "Dossier de sauvegarde non autorisé.");

  ::unsetenv("HOME");
  // Without HOME there is no root to compare with, so even a folder that exists is refused.
  EXPECT_EQ(backups().error(), "Dossier utilisateur indisponible.");
  // The checks since HOME was changed are EXPECTs, which do not return on failure, so this restore
  // is still reached.
  if (home) ::setenv("HOME", home->c_str(), 1);
  // Of the three requests only the first opened a folder.
  ASSERT_EQ(desktop.opened.size(), 1u);
  EXPECT_EQ(desktop.opened[0], brindle::file_uri(studio));
}

TEST(BackupRoot, ProfileFolderOrReportSibling) {
  brindle::Engine normal(std::nullopt);
  // The root is the parent of "viewer-merges", not that folder itself.
  EXPECT_EQ(brindle::backup_root(normal, "/home/ana"), fs::path("/home/ana/.tiktoklive_app"));
  EXPECT_EQ(brindle::backup_root(normal, nullptr), std::nullopt);
  EXPECT_EQ(brindle::backup_root(normal, ""), std::nullopt);
  // A relative home counts as none, like a null or empty one.
  EXPECT_EQ(brindle::backup_root(normal, "home/ana"), std::nullopt);
  brindle::Engine smoke(std::string("/t/report.json"));
  // The report path wins even when a home is given: its extension is swapped, so "/t/report.json"
  // gives "/t/report.profile".
  EXPECT_EQ(brindle::backup_root(smoke, "/home/ana"), fs::path("/t/report.profile"));
}

TEST(FileUri, EncodesEveryByteOutsideTheUnreservedSet) {
  EXPECT_EQ(brindle::file_uri("/home/ana/.tiktoklive_app/viewer-merges"),
            "file:///home/ana/.tiktoklive_app/viewer-merges");
  // Encoding goes byte by byte: "é" is two bytes in UTF-8 and becomes "%C3%A9". The percent sign
  // is encoded as well, so a folder really named "%20" would not be read back as a space. Slashes
  // stay as they are.
  EXPECT_EQ(brindle::file_uri("/a b/é#?%"), "file:///a%20b/%C3%A9%23%3F%25");
}

}  // namespace
