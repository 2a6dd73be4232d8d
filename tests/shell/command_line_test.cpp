// What the program says on its command line: when help is asked for, and the
// line a self-test run leaves as it ends.
#include <gtest/gtest.h>

#include "fake_host.h"
#include "main/command_line.h"

namespace {

using brindle::ArgList;
using nlohmann::json;

TEST(CommandLine, HelpIsAnyHelpArgumentButTheReportPath) {
  struct Case {
    ArgList args;
    bool help;
  };
  const std::vector<Case> cases{
      {{"brindle", "--help"}, true},
      {{"brindle", "--smoke-small", "--help"}, true},
      {{"brindle", "--smoke-test", "r.json", "--help"}, true},
      {{"brindle", "--smoke-test", "--help"}, false},  // the report path
      {{"brindle", "--smoke-test", "a", "--smoke-test", "--help"}, true},  // a later --smoke-test takes nothing
      {{"brindle"}, false},
      {{"--help"}, false},  // the program path
      {{"brindle", "--Help"}, false},
      {{"brindle", "-h"}, false},
      {{"brindle", "--help=1"}, false},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    EXPECT_EQ(brindle::help_requested(c.args), c.help) << shown;
  }
}

TEST(CommandLine, SmokeEndLineTellsThePathAndTheVerdict) {
  struct Case {
    std::string name;
    std::optional<json> report;  // none: never written
    std::string line;
  };
  // A failed check anywhere in the report is an object whose "error" member
  // holds something (its text); the line names where each one sits.
  const std::vector<Case> cases{
      {"no report", std::nullopt, "Self-test ended without writing its report: /t/r.json"},
      {"all passed", json::parse(R"({"label":"main","studio_live":{"shown":true,"error":null},"rows":[1,{"a":{}}]})"),
       "Self-test passed; report: /t/r.json"},
      {"failures at the top, in key order",
       json::parse(R"({"studio_live":{"error":"Timed out"},"journal":{"error":""},"live":null})"),
       "Self-test failed (journal, studio_live); report: /t/r.json"},
      {"failure nested in an object", json::parse(R"({"live":{"shown":true},"viewers":{"merge":{"error":"refused"}}})"),
       "Self-test failed (viewers.merge); report: /t/r.json"},
      {"failure inside an array",
       json::parse(R"({"tools":{"windows":[{"kind":"merge"},{"kind":"points","error":"no window"}]}})"),
       "Self-test failed (tools.windows[1]); report: /t/r.json"},
      {"a failed part that holds failed checks",
       json::parse(R"({"cards":{"error":"x","checks":[[{"error":"y"}]]}})"),
       "Self-test failed (cards, cards.checks[0][0]); report: /t/r.json"},
      {"the report itself failed", json::parse(R"({"error":"crashed","label":"main"})"),
       "Self-test failed (report); report: /t/r.json"},
      {"a failure in an array report", json::parse(R"([{"ok":true},{"error":"x"}])"),
       "Self-test failed ([1]); report: /t/r.json"},
      {"plain values", json::parse(R"("error")"), "Self-test passed; report: /t/r.json"},
  };
  for (const auto& c : cases) {
    std::optional<std::vector<std::string>> failures;
    if (c.report) failures = brindle::failed_report_parts(*c.report);
    EXPECT_EQ(brindle::smoke_end_line("/t/r.json", failures), c.line) << c.name;
  }
}

TEST(CommandLine, NoDisplaySentenceNamesXvfb) {
  const std::string sentence = brindle::no_display_sentence("build/out/brindle");
  EXPECT_NE(sentence.find("graphical session"), std::string::npos);
  EXPECT_NE(sentence.find("xvfb-run -a build/out/brindle"), std::string::npos);
  EXPECT_EQ(sentence.find('\n'), std::string::npos);
}

}  // namespace
