// "install": what is refused before anything stops, the order of the shutdown,
// the replacement of the program file and the restart.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "update_fixture.h"
#include "updates/program_image.h"
#include "updates/update_texts.h"

namespace {

using brindle::testing::read_file;
using brindle::testing::write_file;
using nlohmann::json;
namespace texts = brindle::update_texts;

// The literal is split after \x7f because a hex escape takes in every hex digit that follows, and
// E is one.
const std::string kPackage = "\x7f" "ELF brindle 0.28.0 " + std::string(3000, 'i');
const std::string kProgram = "/home/ana/Brindle/brindle";

// Brings the updater to the point just before an install, then swaps the engine call, the shutdown
// hooks and the work on the program file for lambdas that append to steps_. The tests read the
// order of events from that single list.
class Install : public brindle::testing::UpdateFixture {
 protected:
  void SetUp() override {
    UpdateFixture::SetUp();
    // A skip inside the base SetUp only returns from that function, so the rest has to be bypassed
    // here.
    if (IsSkipped()) return;
    // Slot 2 is the empty word after --smoke-test. It must hold the report path before use_args,
    // since the same words are expected again in the restart.
    args_[2] = report_;
    use_args(args_);
    publish("0.28.0", kPackage);
    ASSERT_TRUE(act("check"));
    ASSERT_TRUE(act("download"));
    shell_->host.events.clear();

    auto& s = shell_->services;
    s.engine_call = [this](const std::string& op, const json&) -> std::expected<json, std::string> {
      // The suffixes freeze the state at the moment of the call. A bare "engine:prepare_update"
      // therefore shows that is_closing was still false and that no closing event had gone out.
      steps_.push_back("engine:" + op + (shell_->services.engine->is_closing ? " closing" : "") +
                       (closing_events() ? " announced" : ""));
      if (op == "prepare_update" && on_prepare_) return on_prepare_();
      return json::object();
    };
    s.shutdown_hooks.stop_simulation = [this] { steps_.push_back("stop_simulation"); };
    s.shutdown_hooks.stop_engine = [this] { steps_.push_back("stop_engine"); };
    env_.program.path = [this] { return program_; };
    env_.program.folder_writable = [this](const std::string& folder) {
      steps_.push_back("writable?" + folder);
      return writable_;
    };
    env_.program.replace = [this](const std::string& path, std::string_view bytes) -> std::expected<void, std::string> {
      // Logged before the failure below, so an attempt that fails still shows. The bytes are
      // reduced to one word, which keeps 3020 characters of package out of the list.
      steps_.push_back("replace:" + path + (bytes == kPackage ? " package" : " other"));
      if (!replace_works_) return std::unexpected(std::string("disk full"));
      return {};
    };
    env_.program.start_after_exit = [this](const std::string& path, const brindle::ArgList& args) -> std::expected<void, std::string> {
      std::string line = "start:" + path;
      for (const auto& a : args) line += " " + a;
      steps_.push_back(line);
      return {};
    };
  }

  // Counts broadcasts whose payload is exactly the closing kind; one sent to a single window, or
  // with further fields, does not count. It locks the host's mutex, so the caller must not hold it
  // already.
  int closing_events() {
    std::lock_guard lock(shell_->host.mutex);
    int n = 0;
    for (const auto& e : shell_->host.events)
      if (e.target == "*" && e.event == "engine:event" && e.payload == json{{"kind", "closing"}}) ++n;
    return n;
  }

  // Nothing of the shutdown happened.
  void expect_still_running() {
    EXPECT_EQ(closing_events(), 0);
    // FakeHost starts at -1, so an exit with code 0 shows up as well.
    EXPECT_EQ(shell_->host.exit_code, -1);
    for (const auto& step : steps_) {
      // The folder check and engine:prepare_update are allowed here, because both come before the
      // shutdown proper.
      EXPECT_FALSE(step.starts_with("engine:shutdown")) << step;
      EXPECT_FALSE(step.starts_with("stop_") || step.starts_with("replace") || step.starts_with("start")) << step;
    }
  }

  brindle::ArgList args_{"brindle", "--smoke-test", "", "--smoke-updates", "--smoke-updates-install"};
  std::vector<std::string> steps_;
  std::optional<std::string> program_ = kProgram;
  bool writable_ = true;
  bool replace_works_ = true;
  std::function<std::expected<json, std::string>()> on_prepare_;
};

TEST_F(Install, ShutsDownInOrderThenReplacesAndRestarts) {
  auto r = act("install");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, json({{"status", "installing"}}));
  const std::string start = "start:" + kProgram + " brindle --smoke-test " + report_ + " --smoke-updates --smoke-updates-install";
  // The whole list is compared, so a missing, extra or swapped step fails. Both stop hooks appear
  // on either side of the replacement, which means that a real hook must bear a second call.
  EXPECT_EQ(steps_, (std::vector<std::string>{
                        "writable?/home/ana/Brindle",
                        "engine:prepare_update",  // not yet closing, nothing announced
                        "stop_simulation",
                        "engine:shutdown closing announced",
                        "stop_engine",
                        "replace:" + kProgram + " package",
                        "stop_simulation",  // before the program ends
                        "stop_engine",
                        start,
                    }));
  EXPECT_EQ(closing_events(), 1);
  EXPECT_TRUE(shell_->services.engine->is_closing);
  EXPECT_EQ(shell_->host.exit_code, 0);
}

TEST_F(Install, RefusedBeforeAnythingStops) {
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string answer;
    // True where the refusal comes after prepare_update was sent; in the other cases the engine
    // must not hear of the install at all.
    bool engine_asked = false;
  };
  const std::vector<Case> cases{
      {"viewer operation running", [&] { shell_->services.engine->busy_windows.insert("viewer-merge"); },
       std::string(texts::finish_operations)},
      {"main already closing", [&] { shell_->services.engine->is_closing = true; }, std::string(texts::finish_operations)},
      {"package-managed program", [&] { program_ = "/usr/bin/brindle"; }, std::string(texts::package_managed)},
      {"read-only folder", [&] { writable_ = false; }, std::string(texts::folder_locked)},
      {"program file unknown", [&] { program_ = std::nullopt; }, std::string(texts::folder_locked)},
      {"engine refuses prepare_update",
       [&] { on_prepare_ = [] { return std::unexpected(std::string("[IPC_TIMEOUT] Trop lent.")); }; },
       "[IPC_TIMEOUT] Trop lent.", true},
      // Mended: admitted while the engine prepared, a viewer operation must
      // not find its engine stopped under it.
      {"viewer operation admitted during prepare_update",
       [&] {
         on_prepare_ = [&]() -> std::expected<json, std::string> {
           // The install has to look at busy_windows again after prepare_update returns. It must
           // not hold busy_mutex across that call either, or this lock would never be granted.
           std::lock_guard lock(shell_->services.engine->busy_mutex);
           shell_->services.engine->busy_windows.insert("viewer-points");
           return json::object();
         };
       },
       std::string(texts::finish_operations), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one fixture, so each starts from a state in which the install would go
    // through, and arrange then spoils one thing. Without the reset, the is_closing set by the
    // second case would refuse all the later ones.
    steps_.clear();
    shell_->services.engine->busy_windows.clear();
    shell_->services.engine->is_closing = false;
    program_ = kProgram;
    writable_ = true;
    on_prepare_ = nullptr;
    c.arrange();
    auto r = act("install");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.answer);
    expect_still_running();
    bool asked = std::find(steps_.begin(), steps_.end(), "engine:prepare_update") != steps_.end();
    EXPECT_EQ(asked, c.engine_asked);
    // That case sets the flag itself, so it stays set; in the others a refusal must not leave it
    // on.
    if (c.name != "main already closing") EXPECT_FALSE(shell_->services.engine->is_closing);
    // The update stays ready for a later attempt.
    EXPECT_TRUE(state().downloaded);
  }
}

// Here the flag turns true after the first check has passed, so the install notices it only by
// looking again once prepare_update returns. It must then leave the shutdown steps alone.
TEST_F(Install, CloseOfMainDuringPrepareWins) {
  on_prepare_ = [&]() -> std::expected<json, std::string> {
    shell_->services.engine->is_closing = true;  // the close guard's orderly exit owns the shutdown
    return json::object();
  };
  EXPECT_EQ(act("install").error(), texts::finish_operations);
  expect_still_running();
}

TEST_F(Install, FailureAfterShutdownRestartsTheInstalledVersion) {
  struct Case {
    std::string name;
    bool corrupt;
    bool replace_works;
    // Says that a replacement was attempted, not that it worked: a corrupt package must be caught
    // before the program file is touched, while the second case fails inside replace.
    bool replaced;
  };
  for (const Case& c : {Case{"package changed in memory", true, true, false},
                        Case{"program file cannot be written", false, false, true}}) {
    SCOPED_TRACE(c.name);
    steps_.clear();
    // The first round runs as far as the exit and spoils the package, so the flag, the exit code
    // and the downloaded bytes are all put back before the next one.
    shell_->services.engine->is_closing = false;
    shell_->host.exit_code = -1;
    replace_works_ = c.replace_works;
    state().downloaded = kPackage;
    // Index 100 lies in the padding, which begins at 20. Flipping the lowest bit turns 'i' (0x69)
    // into 'h' (0x68) and leaves the length at 3020, so a check of the length alone would miss it.
    if (c.corrupt) (*state().downloaded)[100] ^= 1;
    auto r = act("install");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), texts::install_failed);
    bool tried = std::any_of(steps_.begin(), steps_.end(), [](auto& s) { return s.starts_with("replace:"); });
    EXPECT_EQ(tried, c.replaced);
    // Never left closing with its engine stopped: it ends and starts again.
    ASSERT_FALSE(steps_.empty());
    EXPECT_TRUE(steps_.back().starts_with("start:" + kProgram));
    EXPECT_EQ(shell_->host.exit_code, 0);
  }
}

TEST(ProgramFile, ReplacedWholeAndExecutable) {
  const std::string folder = brindle::testing::scratch_folder();
  const std::string program = folder + "/brindle";
  write_file(program, "old program");
  ::chmod(program.c_str(), 0700);
  ASSERT_TRUE(brindle::updates::replace_program_file(program, kPackage));
  EXPECT_EQ(read_file(program), kPackage);
  struct stat st{};
  ASSERT_EQ(::stat(program.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Nothing left beside it.
  int entries = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(folder)) ++entries;
  EXPECT_EQ(entries, 1);

  // The folder does not exist, so nothing can be written; this must come back as a failed result,
  // as an exception would fail the test.
  EXPECT_FALSE(brindle::updates::replace_program_file(folder + "/missing/brindle", kPackage));
  std::filesystem::remove_all(folder);
}

TEST(ProgramFile, NewProgramStartsOnceTheOldOneHasEnded) {
  const std::string folder = brindle::testing::scratch_folder();
  const std::string marker = folder + "/started";
  // A forked child plays the program that is about to end, so the test process outlives it and can
  // read what the new program wrote.
  pid_t old = ::fork();
  ASSERT_GE(old, 0);
  if (old == 0) {
    // The old studio: arranges the start, then takes a while to end.
    const std::string pid = std::to_string(::getpid());
    // The old process may be reaped while the script looks at it: a status
    // that cannot be read means ended, as a zombie does.
    const std::string script =
        "if st=$(cat /proc/" + pid + "/status 2>/dev/null) && ! printf '%s' \"$st\" | grep -q '^State:.*Z'; "
        "then s=alive; else s=ended; fi; echo \"$s $*\" > " + marker;
    // The word after the script becomes $0, so $* holds just "--smoke-test r.json". The child then
    // lingers for 300 ms, and a start that did not wait for its end would find it running and
    // write "alive".
    auto started = brindle::updates::start_when_parent_ends("/bin/sh", {"sh", "-c", script, "brindle", "--smoke-test", "r.json"});
    ::usleep(300 * 1000);
    ::_exit(started ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(old, &status, 0), old);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::string text;
  // Waits up to 60 seconds (2400 times 25 ms) for the newline and not just for the file, because
  // the shell creates the marker before echo writes to it.
  for (int i = 0; i < 2400 && text.find('\n') == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    text = read_file(marker);
  }
  EXPECT_EQ(text, "ended --smoke-test r.json\n");
  std::filesystem::remove_all(folder);
}

}  // namespace
