// Where the engine is looked for and what its command line holds.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "engine/engine_program.h"

namespace {

namespace fs = std::filesystem;
using brindle::engine::engine_command_line;
using brindle::engine::EngineLocations;

// Builds a throwaway app folder and build tree, with the engine present only in the build tree.
// Tests then add or remove files to steer the lookup.
class EngineProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("brindle-program-" + std::to_string(::getpid()));
    // A crashed run with the same process id could have left files that would change which engine
    // is found.
    fs::remove_all(root_);
    where_ = {root_ / "app", root_ / "build"};
    fs::create_directories(where_.app_dir);
    fs::create_directories(where_.build_dir / "out" / "binaries");
    fs::create_directories(where_.build_dir / "out" / "resources");
    touch(where_.build_dir / "out" / "binaries" / "vey-engine");
  }
  void TearDown() override { fs::remove_all(root_); }
  static void touch(const fs::path& path) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "x";
  }
  std::vector<std::string> argv(const std::optional<std::string>& report = std::nullopt,
                                const brindle::ArgList& shell_args = {"brindle"}) {
    // EXPECT is used because ASSERT cannot appear in a function that returns a value; on failure
    // the error is printed and an empty list is returned.
    auto line = engine_command_line(where_, report, shell_args);
    EXPECT_TRUE(line) << line.error();
    return line.value_or(std::vector<std::string>{});
  }
  fs::path root_;
  EngineLocations where_;
};

TEST_F(EngineProgram, BesideTheShellWinsOverTheBuildTree) {
  const auto dev = (where_.build_dir / "out" / "binaries" / "vey-engine").string();
  const auto dev_resources = (where_.build_dir / "out" / "resources").string();
  EXPECT_EQ(argv(), (std::vector<std::string>{dev, "--server-dir", dev_resources}));

  // A folder of the engine's name does not count.
  fs::create_directories(where_.app_dir / "binaries" / "vey-engine");
  EXPECT_EQ(argv()[0], dev);
  fs::remove(where_.app_dir / "binaries" / "vey-engine");

  touch(where_.app_dir / "binaries" / "vey-engine");
  touch(where_.app_dir / "resources" / "server");
  // The resources folder must come from the same place as the program, so the build tree's folder
  // is no longer used once the engine beside the shell is found.
  EXPECT_EQ(argv(), (std::vector<std::string>{(where_.app_dir / "binaries" / "vey-engine").string(), "--server-dir",
                                              (where_.app_dir / "resources").string()}));
}

TEST_F(EngineProgram, MissingEverywhere) {
  fs::remove(where_.build_dir / "out" / "binaries" / "vey-engine");
  EXPECT_EQ(engine_command_line(where_, std::nullopt, {"brindle"}).error(),
            "Moteur absent. Exécute npm run engine:build.");
}

TEST_F(EngineProgram, ServerFolderMustBeUtf8) {
  // The byte 0xFF cannot occur in UTF-8. The engine file does exist under this folder, so the
  // lookup succeeds and the error can only concern the server path.
  where_.build_dir = root_ / "b\xff";
  touch(where_.build_dir / "out" / "binaries" / "vey-engine");
  EXPECT_EQ(engine_command_line(where_, std::nullopt, {"brindle"}).error(), "Chemin serveur invalide");
}

TEST_F(EngineProgram, SelfTestProfileAndFixtures) {
  const brindle::ArgList shell = {"brindle", "--smoke-test", "/t/report.json", "--smoke-fusion-remote", "--smoke-fusion",
                                  "--smoke-viewers", "--smoke-cards", "--smoke-journal", "--Smoke-likes",
                                  "--smoke-live-feed"};
  auto line = argv("/t/report.json", shell);
  // The first three entries are the program, "--server-dir" and its folder, checked in another
  // test. Fixtures follow a fixed order, not the shell's: fusion is given first but comes out
  // third. Its two switches yield one fixture, while the journal and likes switches add none. The
  // profile path replaces the report's extension.
  EXPECT_EQ(std::vector<std::string>(line.begin() + 3, line.end()),
            (std::vector<std::string>{"--config-dir", "/t/report.profile", "--viewer-fixture", "--cards-fixture",
                                      "--fusion-fixture", "--live-feed-fixture"}));
  // Outside self-test mode the shell's switches pass nothing on.
  EXPECT_EQ(argv(std::nullopt, shell).size(), 3u);
  // Index 4 is the value after "--config-dir". A report path without an extension simply gains
  // ".profile".
  EXPECT_EQ(argv("/t/report", {"brindle"})[4], "/t/report.profile");
}

}  // namespace
