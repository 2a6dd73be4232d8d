/*
 * Runs the command line helpers of the self-test over tables of argument lists and expected
 * results. One finds the report path, one picks the page to show, one derives sibling file names
 * from a report path, and one turns scenario switches into engine switches. The program name comes
 * first in each list, and switches count only when the whole argument matches, case included.
 */
#include <gtest/gtest.h>

#include "main/switches.h"

namespace {

using brindle::ArgList;

TEST(SmokeReport, TakesTheArgumentAfterTheFirstSwitch) {
  struct Case {
    ArgList args;
    std::optional<std::string> report;
  };
  // The argument after the switch is taken as it stands, even when it is empty or looks like a
  // switch itself. An empty report is therefore distinct from no report: the third row gives "",
  // the second nullopt.
  const std::vector<Case> cases{
      {{"brindle"}, std::nullopt},
      {{"brindle", "--smoke-test"}, std::nullopt},
      {{"brindle", "--smoke-test", ""}, ""},
      {{"brindle", "--smoke-test", "--smoke-small"}, "--smoke-small"},
      {{"brindle", "--smoke-test", "a.json", "--smoke-test", "b.json"}, "a.json"},
      {{"brindle", "--Smoke-Test", "a.json"}, std::nullopt},
      {{"brindle", "--smoke-test=a.json"}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(brindle::smoke_report_from(c.args), c.report);
}

TEST(SmokePage, FirstSwitchInPriorityOrderWins) {
  struct Case {
    ArgList args;
    bool self_test;
    std::string page;
  };
  // Priority belongs to the table of scenarios, not to the position of the arguments:
  // --smoke-journal before --smoke-likes still gives "likes". Without self_test the switches are
  // ignored and the page is "live", which is also the fallback when none matches.
  const std::vector<Case> cases{
      {{"b", "--smoke-fusion"}, false, "live"},
      {{"b"}, true, "live"},
      {{"b", "--smoke-fusion", "--smoke-fusion-remote"}, true, "fusion-remote"},
      {{"b", "--smoke-gifts", "--smoke-gifts-overlay"}, true, "interactions-overlay"},
      {{"b", "--smoke-gifts-overlay", "--smoke-gifts-road"}, true, "gifts-road"},
      {{"b", "--smoke-journal", "--smoke-likes"}, true, "likes"},
      {{"b", "--smoke-interactions"}, true, "interactions"},
      // The overlay road yields to every page scenario listed before it.
      {{"b", "--smoke-overlay-road"}, true, "overlay-road"},
      {{"b", "--smoke-overlay-road", "--smoke-goals"}, true, "goals"},
      {{"b", "--smoke-tts"}, true, "tts-chat"},
      {{"b", "--smoke-simulation", "--smoke-statistics"}, true, "simulation"},
      {{"b", "--SMOKE-LIKES"}, true, "live"},
      {{"b", "--smoke-likes=1"}, true, "live"},
      {{"b", "--smoke-likesx"}, true, "live"},
  };
  for (const auto& c : cases) EXPECT_EQ(brindle::smoke_page_for(c.args, c.self_test), c.page);
}

TEST(DerivedPath, ReplacesTheFileNamesExtension) {
  struct Case {
    std::string report, ext, want;
  };
  // Only the last dot of the file name counts. The dot in the directory run.1 is left alone, and
  // the one that begins .hidden starts a name, not an extension, so the new extension is appended.
  const std::vector<Case> cases{
      {"/t/report.json", "profile", "/t/report.profile"},
      {"/t/report.json", "update.json", "/t/report.update.json"},
      {"/t/report", "png", "/t/report.png"},
      {"/t/run.1/report", "import.tfc", "/t/run.1/report.import.tfc"},
      {"/t/a.b.json", "png", "/t/a.b.png"},
      {"/t/.hidden", "profile", "/t/.hidden.profile"},
      {"report.json", "profile", "report.profile"},
  };
  for (const auto& c : cases) EXPECT_EQ(brindle::derived_path(c.report, c.ext), c.want) << c.report;
}

TEST(EngineFixtures, FollowTheScenarioSwitchesInTableOrder) {
  // The result ignores the order of the arguments: the fusion switch comes first here but its
  // fixture last.
  EXPECT_EQ(brindle::engine_fixture_switches({"b", "--smoke-fusion-remote", "--smoke-viewers", "--smoke-goals"}),
            (std::vector<std::string>{"--viewer-fixture", "--goals-fixture", "--fusion-fixture"}));
  // Both fusion switches lead to the same fixture, which must appear once.
  EXPECT_EQ(brindle::engine_fixture_switches({"b", "--smoke-fusion", "--smoke-fusion-remote"}),
            (std::vector<std::string>{"--fusion-fixture"}));
  EXPECT_TRUE(brindle::engine_fixture_switches({"b", "--smoke-journal"}).empty());
}

}  // namespace
