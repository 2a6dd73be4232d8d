// The link with the real engine program: started once on first need, its
// state kept across a restart, and nothing of it left when the shell dies or
// closes.
#include <future>

#include "ipc/message_checks.h"
#include "link_fixture.h"
#include "platform/process.h"

namespace {

using brindle::testing::children_of;
using brindle::testing::eventually;
using brindle::testing::exe_of;
using brindle::testing::process_gone;
using brindle::testing::read_file;
using nlohmann::json;
namespace fs = std::filesystem;

class RealEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping here keeps the test body from running, but TearDown still runs, with dir_ left
    // empty.
    if (!fs::is_regular_file(VEY_ENGINE_PATH)) GTEST_SKIP() << "vey-engine is not built";
    // The process id and test name keep the folders of tests running at the same time apart.
    dir_ = fs::temp_directory_path() /
           ("brindle-engine-" + std::to_string(::getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // Taking an error code keeps a failed removal from throwing out of TearDown.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // A self-test state: the engine keeps its files beside the report.
  std::shared_ptr<brindle::Engine> self_test_engine() {
    // Each call makes a new Engine on the same report path, so two of them share only what is on
    // disk.
    return std::make_shared<brindle::Engine>((dir_ / "report.json").string());
  }

  // Compares program paths, so other children of the parent are not counted. canonical() resolves
  // symbolic links in the built path first.
  std::vector<pid_t> engines_of(pid_t parent) {
    std::vector<pid_t> out;
    for (pid_t child : children_of(parent))
      if (exe_of(child) == fs::canonical(VEY_ENGINE_PATH).string()) out.push_back(child);
    return out;
  }

  brindle::testing::FakeHost host_;
  fs::path dir_;
};

TEST_F(RealEngine, TwoFirstRequestsTogetherStartItOnce) {
  auto engine = self_test_engine();
  brindle::engine::EngineLink link(engine, host_);  // the engine found beside this program
  // Both threads wait on this gate and are released together, so that their first requests compete
  // to start the engine.
  std::promise<void> go;
  auto gate = go.get_future().share();
  auto ask = [&] {
    gate.wait();
    return link.request("snapshot", json::object());
  };
  auto first = std::async(std::launch::async, ask);
  auto second = std::async(std::launch::async, ask);
  go.set_value();
  auto a = first.get(), b = second.get();
  ASSERT_TRUE(a) << a.error();
  ASSERT_TRUE(b) << b.error();
  EXPECT_TRUE(brindle::ipc::valid_snapshot(*a));
  const auto running = engines_of(::getpid());
  ASSERT_EQ(running.size(), 1u);

  // Its command line: the server folder, and in self-test mode the profile
  // folder beside the report.
  std::string cmdline = read_file("/proc/" + std::to_string(running[0]) + "/cmdline");
  std::vector<std::string> args;
  // Each argument in the file ends with a NUL: "a\0b\0" gives "a" and "b". Anything after the last
  // NUL would be left out.
  for (std::size_t start = 0, end; (end = cmdline.find('\0', start)) != std::string::npos; start = end + 1)
    args.push_back(cmdline.substr(start, end - start));
  // Guards the indexes up to 4 used below.
  ASSERT_GE(args.size(), 5u);
  EXPECT_EQ(args[1], "--server-dir");
  EXPECT_EQ(args[3], "--config-dir");
  EXPECT_EQ(args[4], (dir_ / "report.profile").string());
}

TEST_F(RealEngine, SettingsSurviveARestart) {
  {
    // The inner scope destroys the first link before the second is made, so the name read back
    // later must come from the files in dir_, not from memory.
    brindle::engine::EngineLink link(self_test_engine(), host_);
    auto saved = link.request("set_settings", {{"username", "brindle_rehearsal"}});
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ((*saved)["username"], "brindle_rehearsal");
    auto answer = link.shutdown();
    // There are two layers to check: an empty answer means no shutdown was sent, while a present
    // one may still hold the engine's error.
    ASSERT_TRUE(answer && *answer) << (answer ? answer->error() : "no shutdown sent");
    EXPECT_TRUE(engines_of(::getpid()).empty());
  }
  brindle::engine::EngineLink again(self_test_engine(), host_);
  auto snapshot = again.request("snapshot", json::object());
  ASSERT_TRUE(snapshot) << snapshot.error();
  EXPECT_EQ((*snapshot)["settings"]["username"], "brindle_rehearsal");
}

TEST_F(RealEngine, ClosingMainSendsShutdownAndExitsZero) {
  brindle::testing::TestShell shell((dir_ / "report.json").string());
  brindle::engine::EngineLink link(shell.services.engine, shell.host);
  link.install(shell.services);
  auto snapshot = shell.call("engine_request", {{"operation", "snapshot"}, {"data", json::object()}});
  ASSERT_TRUE(snapshot) << snapshot.error();
  ASSERT_EQ(engines_of(::getpid()).size(), 1u);
  // The close is expected to have finished by the time this returns: the exit code and the missing
  // engine are checked at once, without polling.
  ASSERT_TRUE(shell.host.request_close("main"));
  EXPECT_EQ(shell.host.exit_code, 0);
  EXPECT_TRUE(engines_of(::getpid()).empty());
  EXPECT_EQ(shell.call("engine_request", {{"operation", "snapshot"}, {"data", json::object()}}).error(),
            "[IPC_CLOSING] Application en cours de fermeture.");
}

// A shell-like process killed outright (no clean-up of its own) takes its
// children along: the engine through its parent-death signal, and a side
// program of the engine that asks for the same.
TEST_F(RealEngine, KilledShellLeavesNoEngine) {
  struct Case {
    std::vector<std::string> engine_argv;
    bool grandchild;
  };
  // The real engine is tried alone; the fake one is used for the second case because it can start
  // a side program on request.
  const std::vector<Case> cases{
      {{VEY_ENGINE_PATH, "--server-dir", dir_.string(), "--config-dir", (dir_ / "profile").string()}, false},
      {{FAKE_ENGINE_PATH}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.engine_argv[0]);
    std::vector<std::string> argv{LINK_DRIVER_PATH};
    argv.insert(argv.end(), c.engine_argv.begin(), c.engine_argv.end());
    // The driver takes this flag out of its arguments, so the engine never receives it.
    if (c.grandchild) argv.emplace_back("--grandchild");
    auto driver = brindle::platform::ChildProcess::spawn({.argv = argv});
    ASSERT_TRUE(driver);
    auto out = driver->take_stdout();
    // Read one byte at a time up to the line feed. The driver keeps running after its report, so
    // waiting for the end of its output would hang.
    std::string line;
    char ch;
    while (brindle::platform::read_some(out.get(), &ch, 1).value_or(0) == 1 && ch != '\n') line += ch;
    ASSERT_TRUE(line.starts_with("ready ")) << line;
    // Skips the six characters of "ready ": "ready 4321" gives 4321, and "ready 0" means no
    // grandchild.
    const pid_t grandchild = std::stoi(line.substr(6));

    // Looked up before the kill, because an orphaned engine would no longer be listed under the
    // driver.
    const auto children = children_of(driver->pid());
    ASSERT_EQ(children.size(), 1u);
    const pid_t engine = children[0];
    // Without this, a grandchild that had died early would make the last check pass for the wrong
    // reason.
    if (c.grandchild) EXPECT_FALSE(process_gone(grandchild));

    ASSERT_EQ(::kill(driver->pid(), SIGKILL), 0);
    driver->wait();
    // Polled, since the engine's own death may come slightly after the driver has been waited for.
    EXPECT_TRUE(eventually([&] { return process_gone(engine); }));
    if (c.grandchild) EXPECT_TRUE(eventually([&] { return process_gone(grandchild); }));
  }
}

}  // namespace
