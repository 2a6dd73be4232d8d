// Saving the session log: the text built from a fresh snapshot, the dialog in
// the page's language, and the file written whole where the user chose.
#include <gtest/gtest.h>

#include "file_fixture.h"
#include "main/file_dialogs.h"
#include "main/log_text.h"

namespace {

using brindle::testing::FileCommandTest;
using nlohmann::json;

// Compared with what the dialog layer answers for an accepted choice that has no local path. The
// text is the same in either page language.
const std::string kNotLocal = "Emplacement non pris en charge : choisis un fichier enregistré sur cet ordinateur.";

TEST(LogText, OneBracketedLinePerEntryJoinedByLineFeeds) {
  struct Case {
    json logs;
    std::string text;
  };
  // A time or text that is missing or not a string counts as empty, but its entry still gives a
  // line: the number, the string, the null and the empty object in the fourth case give four "[] "
  // lines. Other members such as id are ignored. A line feed inside a text is kept, so one entry
  // can span two lines, and none is added after the last entry.
  const std::vector<Case> cases{
      {json::array(), ""},
      {json::parse(R"([{"time":"12:00","text":"A"},{"text":"B"}])"), "[12:00] A\n[] B"},
      {json::parse(R"([{"time":"t","text":"x","id":3}])"), "[t] x"},
      {json::parse(R"([7, "s", null, {}])"), "[] \n[] \n[] \n[] "},
      {json::parse(R"([{"time":5,"text":["no"]},{"time":"t"}])"), "[] \n[t] "},
      {json::parse(R"([{"time":"t","text":"ligne\nsuivante é"}])"), "[t] ligne\nsuivante é"},
  };
  for (const auto& c : cases) EXPECT_EQ(brindle::log_text(c.logs), c.text) << c.logs;
}

class ExportLogs : public FileCommandTest {
 protected:
  // The base SetUp creates the scratch folder that path() and dir() rely on, so it has to run as
  // well. The reply reads the snapshot member when the engine is called, so a test can assign a
  // new snapshot after shell() and the next export sees it.
  void SetUp() override {
    FileCommandTest::SetUp();
    reply = [this](const std::string&, const json&) -> std::expected<json, std::string> { return snapshot; };
  }
  json snapshot = {{"logs", json::parse(R"([{"time":"12:00","text":"Connecté é"},{"text":"B"}])")}, {"live", true}};
};

TEST_F(ExportLogs, WritesTheLogWhereTheUserChoseAndAnswersThePath) {
  // Follows one export from the "journal" window through the engine, the dialog and the disk, then
  // repeats it with a changed snapshot on the same shell.
  auto& s = shell();
  const std::string target = path("session");  // no ".txt": the name is kept
  desktop.answers = {target};
  auto r = s.call("export_logs", {{"language", "fr"}}, "journal");
  // gtest evaluates the streamed message only when the check fails, so error() is not read from a
  // result that holds a value.
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, target);
  EXPECT_EQ(read(target), "[12:00] Connecté é\n[] B");
  ASSERT_EQ(engine_calls.size(), 1u);
  EXPECT_EQ(engine_calls[0].operation, "snapshot");
  EXPECT_EQ(engine_calls[0].data, json::object());
  ASSERT_EQ(desktop.saves.size(), 1u);
  EXPECT_EQ(desktop.saves[0].default_name, "vey-live-logs.txt");
  EXPECT_EQ(desktop.saves[0].title, "");
  ASSERT_EQ(desktop.saves[0].filters.size(), 1u);
  EXPECT_EQ(desktop.saves[0].filters[0].name, "Texte UTF-8");
  EXPECT_EQ(desktop.saves[0].filters[0].extensions, std::vector<std::string>{"txt"});

  // An empty log replaces the file with an empty one.
  snapshot = {{"logs", json::array()}};
  // The second export aims at the file the first one filled, so a write that did not replace the
  // whole content would leave old text behind.
  desktop.answers = {target};
  EXPECT_EQ(*s.call("export_logs", json::object()), target);
  EXPECT_EQ(read(target), "");
}

// The language must be exactly "fr". "FR", "fr-FR", null and a missing member all give the English
// filter and buttons.
TEST_F(ExportLogs, OnlyFrGivesTheFrenchFilter) {
  auto& s = shell();
  for (json language : {json("fr"), json("FR"), json("fr-FR"), json("en"), json(nullptr)}) {
    // Emptied on each pass so that the size check and index 0 refer to this call's dialog.
    desktop.saves.clear();
    ASSERT_TRUE(s.call("export_logs", {{"language", language}})) << language;  // cancelled
    ASSERT_EQ(desktop.saves.size(), 1u);
    EXPECT_EQ(desktop.saves[0].filters[0].name, language == "fr" ? "Texte UTF-8" : "UTF-8 text") << language;
    EXPECT_EQ(desktop.saves[0].french, language == "fr") << language;  // the dialog's own buttons
  }
  desktop.saves.clear();
  ASSERT_TRUE(s.call("export_logs", json::object()));
  EXPECT_EQ(desktop.saves[0].filters[0].name, "UTF-8 text");
}

// A cancel is a success holding null, not an error, so the page can tell it from a failed save.
TEST_F(ExportLogs, CancelledDialogAnswersNull) {
  auto& s = shell();
  auto r = s.call("export_logs", {{"language", "fr"}});
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->is_null());
  EXPECT_EQ(desktop.saves.size(), 1u);
}

// A network place picked in the dialog has no local path: the dialog says so,
// and nothing is written or sent, unlike a cancel which answers null.
TEST_F(ExportLogs, AChoiceWithoutALocalPathIsTheDialogsAnswer) {
  auto& s = shell();
  // Queues the error that the real dialog_choice gives for an accepted choice without a path, so
  // this test follows its wording. The request says "en", yet the answer stays French.
  desktop.answers = {brindle::dialog_choice(true, nullptr)};
  auto r = s.call("export_logs", {{"language", "en"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), kNotLocal);
  EXPECT_TRUE(std::filesystem::is_empty(dir()));
}

TEST_F(ExportLogs, RefusalsShowNoDialog) {
  auto& s = shell();
  struct Case {
    std::string label;
    std::expected<json, std::string> snapshot;
    std::string answer;
  };
  // "main" and "journal" may export, the other two windows may not. Logs must be an array: a
  // snapshot without them, with an object or a string in their place, or that is itself an array
  // gets the same refusal. An engine error comes back word for word.
  const std::vector<Case> cases{
      {"simulation", json{{"logs", json::array()}}, "[IPC_FORBIDDEN] Commande non autorisée depuis cette fenêtre."},
      {"viewer-merge", json{{"logs", json::array()}}, "[IPC_FORBIDDEN] Commande non autorisée depuis cette fenêtre."},
      {"main", json::object(), "Logs indisponibles"},
      {"main", json{{"logs", json::object()}}, "Logs indisponibles"},
      {"main", json{{"logs", "[t] x"}}, "Logs indisponibles"},
      {"main", json::array(), "Logs indisponibles"},
      {"journal", std::unexpected(std::string("[IPC_STOPPED] Moteur arrêté.")), "[IPC_STOPPED] Moteur arrêté."},
  };
  for (const auto& c : cases) {
    // The shell's engine_call looks up the reply member each time it runs, so assigning it here
    // takes effect without rebuilding the shell.
    reply = [&](const std::string&, const json&) { return c.snapshot; };
    auto r = s.call("export_logs", {{"language", "fr"}}, c.label);
    ASSERT_FALSE(r) << c.answer;
    EXPECT_EQ(r.error(), c.answer);
  }
  EXPECT_TRUE(desktop.untouched());
  EXPECT_EQ(engine_calls.size(), 5u);  // the two refused windows reached nothing
}

TEST_F(ExportLogs, WriteFailureGivesTheSystemsReason) {
  auto& s = shell();
  // One answer is used per dialog, in this order. The first path lies in a folder that does not
  // exist, which the export does not create; the second is the scratch folder itself, which cannot
  // be written as a file.
  desktop.answers = {path("no-such-folder/logs.txt"), dir().string()};
  auto r = s.call("export_logs", json::object());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "No such file or directory (os error 2)");
  EXPECT_EQ(s.call("export_logs", json::object()).error(), "Is a directory (os error 21)");
}

TEST_F(ExportLogs, ANameThatIsNotUtf8IsWrittenAndShownWithReplacements) {
  auto& s = shell();
  // The byte 0xFF can't occur in UTF-8. The file is created under the exact bytes chosen, while
  // the answer shows U+FFFD (EF BF BD) in their place. The hex escape ends at the dot; a hex digit
  // straight after it would be read as part of the escape.
  const std::string target = path("log-\xff.txt");
  desktop.answers = {target};
  auto r = s.call("export_logs", json::object());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, path("log-\xEF\xBF\xBD.txt"));
  EXPECT_EQ(read(target), "[12:00] Connecté é\n[] B");
}

class InteractionFile : public FileCommandTest {
 protected:
  void SetUp() override {
    FileCommandTest::SetUp();
    // Echoes the operation and its data, so the command's answer shows both what was sent and that
    // the engine's reply came back unchanged.
    reply = [](const std::string& op, const json& data) -> std::expected<json, std::string> {
      return json{{"op", op}, {"seen", data}};
    };
  }
};

TEST_F(InteractionFile, EachActionShowsItsDialogAndHandsThePathToTheEngine) {
  struct Case {
    std::string action;
    json language;
    bool save;
    std::string filter;
    std::vector<std::string> extensions;
    std::string operation;
  };
  // Sound and import use the open dialog, export the save dialog. As with the logs, only an exact
  // "fr" selects French: null and "fr-FR" give English.
  const std::vector<Case> cases{
      {"sound", "fr", false, "Sons WAV, MP3, OGG", {"wav", "mp3", "ogg"}, "interaction_sound"},
      {"sound", "en", false, "WAV, MP3, OGG sounds", {"wav", "mp3", "ogg"}, "interaction_sound"},
      {"import", "fr", false, "Profils JSON ou TikFinity TFC", {"json", "tfc"}, "interaction_import_preview"},
      {"import", nullptr, false, "JSON or TikFinity TFC profiles", {"json", "tfc"}, "interaction_import_preview"},
      {"export", "fr", true, "Profil d'interactions JSON", {"json"}, "interaction_export"},
      {"export", "fr-FR", true, "JSON interaction profile", {"json"}, "interaction_export"},
  };
  auto& s = shell();
  for (const auto& c : cases) {
    // The checks below expect one dialog and one engine call for this pass, so records of the
    // previous pass are cleared first.
    desktop.reset();
    engine_calls.clear();
    // The .bin ending matches none of the filters, and the name has a space and an accent: the
    // path is handed over without a check of its extension.
    const std::string chosen = path("chosen " + c.action + " é.bin");
    desktop.answers = {chosen};
    auto r = s.call("interaction_file", {{"action", c.action}, {"language", c.language}});
    ASSERT_TRUE(r) << c.action << ": " << r.error();
    // The extra parentheses are needed because the preprocessor would split the braced list at its
    // commas into several macro arguments.
    EXPECT_EQ(*r, (json{{"op", c.operation}, {"seen", {{"path", chosen}}}}));
    ASSERT_EQ(engine_calls.size(), 1u);
    EXPECT_EQ(engine_calls[0].operation, c.operation);
    std::vector<brindle::FileFilter> filters;
    if (c.save) {
      ASSERT_EQ(desktop.saves.size(), 1u);
      EXPECT_TRUE(desktop.opens.empty());
      EXPECT_EQ(desktop.saves[0].default_name, "interactions.json");
      filters = desktop.saves[0].filters;
    } else {
      ASSERT_EQ(desktop.opens.size(), 1u);
      EXPECT_TRUE(desktop.saves.empty());
      filters = desktop.opens[0].filters;
    }
    ASSERT_EQ(filters.size(), 1u);
    EXPECT_EQ(filters[0].name, c.filter);
    EXPECT_EQ(c.save ? desktop.saves[0].french : desktop.opens[0].french, c.language == "fr") << c.action;
    EXPECT_EQ(filters[0].extensions, c.extensions);
  }
  // The shell itself wrote nothing.
  EXPECT_TRUE(std::filesystem::is_empty(dir()));
}

// No answer is queued, so each of the three dialogs counts as cancelled.
TEST_F(InteractionFile, CancelSendsNothingToTheEngine) {
  auto& s = shell();
  for (auto action : {"sound", "import", "export"}) {
    auto r = s.call("interaction_file", {{"action", action}});
    ASSERT_TRUE(r) << action;
    EXPECT_TRUE(r->is_null());
  }
  EXPECT_EQ(desktop.dialog_count(), 3u);
  EXPECT_TRUE(engine_calls.empty());
}

// Here the user did accept, so the answer is an error instead of null, but the engine is still not
// called.
TEST_F(InteractionFile, AChoiceWithoutALocalPathIsTheDialogsAnswer) {
  auto& s = shell();
  for (auto action : {"sound", "import", "export"}) {
    desktop.answers = {brindle::dialog_choice(true, nullptr)};
    auto r = s.call("interaction_file", {{"action", action}, {"language", "fr"}});
    ASSERT_FALSE(r) << action;
    EXPECT_EQ(r.error(), kNotLocal) << action;
  }
  EXPECT_EQ(desktop.dialog_count(), 3u);
  EXPECT_TRUE(engine_calls.empty());
}

TEST_F(InteractionFile, RefusalsShowNoDialog) {
  auto& s = shell("/t/report.json");
  // With these switches an import skips the dialog and goes straight to the engine, so an import
  // let through by mistake would show only in engine_calls. That is why both records are checked.
  use_args({"--smoke-test", "/t/report.json", "--smoke-tikfinity"});
  const std::string forbidden = "[IPC_FORBIDDEN] Commande non autorisée depuis cette fenêtre.";
  EXPECT_EQ(s.call("interaction_file", {{"action", "import"}}, "journal").error(), forbidden);
  EXPECT_EQ(s.call("interaction_file", {{"action", "sound"}}, "simulation").error(), forbidden);
  // Actions are matched exactly: another letter case, a trailing space or an empty string is
  // unknown.
  for (auto action : {"Import", "import ", "", "open"})
    EXPECT_EQ(s.call("interaction_file", {{"action", action}}).error(), "Commande de fichier inconnue.") << action;
  EXPECT_TRUE(desktop.untouched());
  EXPECT_TRUE(engine_calls.empty());
}

TEST_F(InteractionFile, EngineFailurePassesThrough) {
  auto& s = shell();
  reply = [](const std::string&, const json&) -> std::expected<json, std::string> {
    return std::unexpected(std::string("[ENGINE_REJECTED] Fichier illisible."));
  };
  desktop.answers = {path("a.json")};
  EXPECT_EQ(s.call("interaction_file", {{"action", "import"}}).error(), "[ENGINE_REJECTED] Fichier illisible.");
}

TEST_F(InteractionFile, APathThatIsNotUtf8NeverReachesTheEngine) {
  auto& s = shell();
  // The first has a lone 0xE9, which in UTF-8 must be followed by two continuation bytes; the
  // second encodes the surrogate U+D800, which UTF-8 forbids. The log export may replace such
  // bytes because it only shows the name, but here a replaced path would name a different file for
  // the engine.
  for (std::string bad : {std::string("/t/profil-\xe9.json"), std::string("/t/\xed\xa0\x80.wav")}) {
    desktop.answers = {bad};
    auto r = s.call("interaction_file", {{"action", "sound"}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(),
              "Chemin de fichier illisible : choisis un fichier dont le nom ne contient que des caractères valides.");
  }
  EXPECT_TRUE(engine_calls.empty());
}

TEST_F(InteractionFile, SelfTestImportReadsTheFixtureBesideTheReport) {
  struct Case {
    std::vector<std::string> switches;
    std::optional<std::string> import_path;  // none: the dialog is shown
  };
  // The report's extension is replaced: /t/report.json gives /t/report.import.tfc or
  // /t/report.import.json. With both switches the .tfc file wins although its switch comes last,
  // and the letter case of a switch counts. Nothing is created under /t, as the path is only
  // passed on.
  const std::vector<Case> cases{
      {{"--smoke-tikfinity"}, "/t/report.import.tfc"},
      {{"--smoke-profile-import"}, "/t/report.import.json"},
      {{"--smoke-profile-import", "--smoke-tikfinity"}, "/t/report.import.tfc"},
      {{"--smoke-Tikfinity"}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    // shell() destroys the previous shell and builds a new one, so the reference is taken again on
    // each pass.
    auto& s = shell("/t/report.json");
    auto args = c.switches;
    // Placed before the case's switches; use_args then adds the program name in front, giving
    // brindle, --smoke-test, the report, then the switches.
    args.insert(args.begin(), {"--smoke-test", "/t/report.json"});
    use_args(args);
    desktop.reset();
    engine_calls.clear();
    auto r = s.call("interaction_file", {{"action", "import"}});
    ASSERT_TRUE(r);
    if (c.import_path) {
      EXPECT_EQ(desktop.dialog_count(), 0u);
      ASSERT_EQ(engine_calls.size(), 1u);
      EXPECT_EQ(engine_calls[0].data, (json{{"path", *c.import_path}}));
    } else {
      // The dialog has no queued answer and so is cancelled, which is why the engine gets nothing.
      EXPECT_EQ(desktop.dialog_count(), 1u);
      EXPECT_TRUE(engine_calls.empty());
    }
    // Sound and export always ask.
    desktop.reset();
    ASSERT_TRUE(s.call("interaction_file", {{"action", "sound"}}));
    ASSERT_TRUE(s.call("interaction_file", {{"action", "export"}}));
    EXPECT_EQ(desktop.dialog_count(), 2u);
  }
  // Outside self-test mode the switches do nothing.
  auto& s = shell();
  use_args({"--smoke-tikfinity"});
  desktop.reset();
  engine_calls.clear();
  ASSERT_TRUE(s.call("interaction_file", {{"action", "import"}}));
  EXPECT_EQ(desktop.dialog_count(), 1u);
  EXPECT_TRUE(engine_calls.empty());
}

}  // namespace
