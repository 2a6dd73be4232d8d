// Where the server is found and what it is told.
#include <gtest/gtest.h>

#include <fstream>

#include "sim_test_support.h"
#include "simulation/runtime/server_program.h"

namespace {

using namespace brindle::simulation;
namespace fs = std::filesystem;

// Covers the steps that lead to a server's command line. find_server_program chooses between a
// path beside the shell and one in the build tree, and server_command turns the chosen path, the
// self-test report and the shell's arguments into argv and environment. shell_server_command does
// the whole for an Engine and is checked against the built server, or skipped without one. No
// server is started, and the report paths in the table are plain text that no test creates.
TEST(ServerProgram, BesideTheShellElseTheBuildTree) {
  brindle::testing::TempFolder temp;
  const fs::path app = temp.path() / "app", folder_app = temp.path() / "odd";
  const fs::path built = temp.path() / "build" / "out" / "resources" / "server";
  fs::create_directories(app / "resources");
  std::ofstream(app / "resources" / "server") << "#";
  // Exists under the right name but is no regular file, so the search has to go on to the build
  // tree.
  fs::create_directories(folder_app / "resources" / "server");  // a folder of that name does not count

  EXPECT_EQ(find_server_program({app, built}), app / "resources" / "server");
  EXPECT_EQ(find_server_program({folder_app, built}), built);
  // Missing in both places: the build tree's path, which the start then fails on.
  EXPECT_EQ(find_server_program({temp.path() / "none", built}), built);
  // With no build tree path to fall back on, the path beside the shell is returned although
  // nothing is there.
  EXPECT_EQ(find_server_program({temp.path() / "none", {}}), temp.path() / "none" / "resources" / "server");
}

// The fixture switch is passed on only if there is a report and an argument equals
// "--smoke-simulation" exactly.
TEST(ServerProgram, CommandLineAndEnvironment) {
  struct Case {
    std::string name;
    std::optional<std::string> report;
    brindle::ArgList shell_args;
    std::vector<std::string> argv;
    std::optional<std::string> profile;
  };
  const brindle::ArgList fixture{"brindle", "--smoke-test", "/tmp/r/smoke.json", "--smoke-simulation"};
  // The profile folder is the report path with its last extension replaced: "archive.tar.gz" gives
  // "archive.tar.profile". A leading dot or a dot in a folder name is no extension, so ".report"
  // gives ".report.profile". An empty report still counts as a self-test, unlike nullopt.
  const std::vector<Case> cases{
      {"outside self-test", std::nullopt, fixture, {"/s", "--simulation"}, std::nullopt},
      {"self-test", "/tmp/r/smoke.json", {"brindle"}, {"/s", "--simulation"}, "/tmp/r/smoke.profile"},
      {"self-test fixture", "/tmp/r/smoke.json", fixture, {"/s", "--simulation", "--simulation-fixture"},
       "/tmp/r/smoke.profile"},
      {"switch in other case", "/tmp/r/report", {"b", "--Smoke-Simulation"}, {"/s", "--simulation"},
       "/tmp/r/report.profile"},
      {"switch with a tail", "/tmp/r/archive.tar.gz", {"b", "--smoke-simulation=1"}, {"/s", "--simulation"},
       "/tmp/r/archive.tar.profile"},
      {"hidden file", "/tmp/r/.report", {"b"}, {"/s", "--simulation"}, "/tmp/r/.report.profile"},
      {"dotted folder", "/tmp/a.b/report", {"b"}, {"/s", "--simulation"}, "/tmp/a.b/report.profile"},
      {"empty report", "", {"b"}, {"/s", "--simulation"}, ".profile"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ServerCommand command = server_command("/s", c.report, c.shell_args);
    EXPECT_EQ(command.argv, c.argv);
    if (c.profile) {
      ASSERT_EQ(command.env.size(), 1u);
      EXPECT_EQ(command.env[0].first, "VEY_RELAY_PROFILE_DIR");
      EXPECT_EQ(command.env[0].second, *c.profile);
    } else {
      EXPECT_TRUE(command.env.empty());
    }
  }
}

TEST(ServerProgram, ThisShellFindsTheBuiltServer) {
  if (!fs::is_regular_file(SIMSERVER_PATH)) GTEST_SKIP() << "the server is not built";
  brindle::Engine engine(std::nullopt);
  auto command = shell_server_command(engine);
  ASSERT_TRUE(command) << command.error();
  // Both sides are resolved first, so links or ".." in one spelling do not matter.
  EXPECT_EQ(fs::canonical(command->argv.at(0)), fs::canonical(SIMSERVER_PATH));
}

}  // namespace
