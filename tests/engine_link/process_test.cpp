// The process layer: children started without a shell, pipes no other child
// inherits, a process group killed whole, exec failures reported as errors.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "ipc/frames.h"
#include "link_test_support.h"
#include "platform/process.h"

namespace {

using brindle::platform::ChildProcess;
using brindle::platform::SpawnOptions;
using brindle::platform::StderrMode;
using brindle::testing::eventually;
using brindle::testing::process_gone;

// Returns at end of file or on a read error. End of file comes only when each copy of the pipe's
// write end is closed, so a process that still held one would keep this waiting.
std::string read_all(int fd) {
  std::string out;
  char buffer[4096];
  for (;;) {
    auto got = brindle::platform::read_some(fd, buffer, sizeof buffer);
    if (!got || *got == 0) return out;
    out.append(buffer, *got);
  }
}

TEST(ChildProcess, ArgumentsReachTheProgramLiterallyWithoutAShell) {
  // printf reuses its format for each further argument, so four arguments give four pieces ending
  // in |. A shell would have split a b, expanded $HOME and *, and run id.
  auto child = ChildProcess::spawn({.argv = {"/usr/bin/printf", "%s|", "a b", "$HOME;ls", "*", "`id`"}});
  ASSERT_TRUE(child) << child.error().message();
  auto out = child->take_stdout();
  EXPECT_EQ(read_all(out.get()), "a b|$HOME;ls|*|`id`|");
  // Waiting comes after the output is read to its end; in the other order, a child with more
  // output than the pipe holds would block and never exit.
  EXPECT_EQ(child->wait(), 0);
}

TEST(ChildProcess, EnvironmentAdditionsReplaceSameNames) {
  ::setenv("BRINDLE_TEST_REPLACED", "old", 1);
  auto child = ChildProcess::spawn(
      {.argv = {"/usr/bin/env"}, .env = {{"BRINDLE_TEST_ADDED", "1"}, {"BRINDLE_TEST_REPLACED", "new"}}});
  ASSERT_TRUE(child);
  auto out = child->take_stdout();
  const std::string env = read_all(out.get());
  // The leading newline shows that the name starts a line of its own, so it is a separate variable
  // and not part of another value.
  EXPECT_NE(env.find("\nBRINDLE_TEST_ADDED=1\n"), std::string::npos);
  EXPECT_NE(env.find("BRINDLE_TEST_REPLACED=new\n"), std::string::npos);
  EXPECT_EQ(env.find("BRINDLE_TEST_REPLACED=old"), std::string::npos);
  // PATH was not passed in, so finding it shows that the additions extend the inherited
  // environment and do not replace it.
  EXPECT_NE(env.find("PATH="), std::string::npos);
}

TEST(ChildProcess, ExecFailureIsAnErrorNotAChild) {
  auto missing = ChildProcess::spawn({.argv = {"/nonexistent/vey-engine"}});
  ASSERT_FALSE(missing);
  // The errno of the failed exec has to travel from the child back to the parent, so spawn can
  // return it in place of a child.
  EXPECT_EQ(missing.error().value(), ENOENT);
  const auto plain = std::filesystem::temp_directory_path() / ("brindle-plain-" + std::to_string(::getpid()));
  std::ofstream(plain) << "not a program";
  // With no execute bit set, exec gives EACCES, even for root.
  std::filesystem::permissions(plain, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  auto not_executable = ChildProcess::spawn({.argv = {plain.string()}});
  // Removed before the assertions, so that a failing one does not leave the file behind.
  std::filesystem::remove(plain);
  ASSERT_FALSE(not_executable);
  EXPECT_EQ(not_executable.error().value(), EACCES);
  EXPECT_FALSE(ChildProcess::spawn({.argv = {}}));
  // Nothing was left behind to reap.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
}

TEST(ChildProcess, PipesAreNotInheritedByOtherChildren) {
  auto cat = ChildProcess::spawn({.argv = {"/bin/cat"}});
  ASSERT_TRUE(cat);
  // A second child started while the first one's pipes are open...
  auto sleeper = ChildProcess::spawn({.argv = {"/bin/sleep", "60"}});
  ASSERT_TRUE(sleeper);
  auto out = cat->take_stdout();
  // ...holds no copy of them: closing our end of cat's input is the end for cat.
  cat->close_stdin();
  // Waiting on another thread lets a stuck cat show up as a missed limit. The sleeper lives for 60
  // s, so had it inherited cat's input, cat would still be running after the 20 s allowed.
  auto done = std::async(std::launch::async, [&] { return cat->wait(); });
  ASSERT_EQ(done.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(done.get(), 0);
  EXPECT_EQ(read_all(out.get()), "");

  // And it sees only its three standard streams past exec.
  auto lister = ChildProcess::spawn({.argv = {"/bin/ls", "/proc/self/fd"}});
  ASSERT_TRUE(lister);
  auto listing = lister->take_stdout();
  std::istringstream fds(read_all(listing.get()));
  int fd;
  std::vector<int> open;
  while (fds >> fd) open.push_back(fd);
  // 0, 1, 2 and the directory ls itself opened to list them.
  EXPECT_EQ(open, (std::vector<int>{0, 1, 2, 3}));
}

TEST(ChildProcess, StderrToPipeOrNowhere) {
  auto piped = ChildProcess::spawn({.argv = {"/bin/ls", "/nonexistent-brindle"}});
  ASSERT_TRUE(piped);
  auto err = piped->take_stderr();
  ASSERT_TRUE(err);
  // Only the path is looked for, since the words around it depend on the locale.
  EXPECT_NE(read_all(err.get()).find("nonexistent-brindle"), std::string::npos);
  EXPECT_NE(piped->wait(), 0);

  auto silenced = ChildProcess::spawn({.argv = {"/bin/ls", "/nonexistent-brindle"}, .stderr_mode = StderrMode::Null});
  ASSERT_TRUE(silenced);
  // With StderrMode::Null there is no pipe, so there is nothing to take.
  EXPECT_FALSE(silenced->take_stderr());
  EXPECT_NE(silenced->wait(), 0);
}

TEST(ChildProcess, StatusAndTerminate) {
  auto exits = ChildProcess::spawn({.argv = {"/bin/false"}});
  ASSERT_TRUE(exits);
  EXPECT_EQ(exits->wait(), 1);
  // The system gives a child's status only once, so the second call must return a remembered
  // value.
  EXPECT_EQ(exits->wait(), 1);
  EXPECT_FALSE(exits->terminate());  // harmless once reaped

  auto sleeper = ChildProcess::spawn({.argv = {"/bin/sleep", "60"}});
  ASSERT_TRUE(sleeper);
  const pid_t pid = sleeper->pid();
  EXPECT_FALSE(sleeper->terminate());
  // A child ended by a signal is reported as 128 plus the signal number: 128 + 9 = 137 for
  // SIGKILL.
  EXPECT_EQ(sleeper->wait(), 128 + SIGKILL);
  EXPECT_TRUE(process_gone(pid));
}

TEST(ChildProcess, ChildLeadsItsOwnGroupAndTerminateKillsGrandchildren) {
  auto child = ChildProcess::spawn({.argv = {FAKE_ENGINE_PATH}});
  ASSERT_TRUE(child);
  // A group id equal to the child's own pid means terminate can signal the whole group without
  // touching this test process.
  EXPECT_EQ(::getpgid(child->pid()), child->pid());
  auto in = child->take_stdin();
  auto out = child->take_stdout();
  // A grandchild that does nothing to die with its parent.
  ASSERT_TRUE(brindle::platform::write_all(
      in.get(), R"({"protocol":1,"id":1,"operation":"grandchild","data":{"pdeathsig":false}})" "\n"));
  brindle::ipc::FrameReader reader(brindle::ipc::fd_reader(out.get()));
  auto frame = reader.read_frame();
  ASSERT_TRUE(frame && *frame);
  const pid_t grandchild = nlohmann::json::parse(**frame)["data"]["pid"].get<pid_t>();
  ASSERT_GT(grandchild, 0);
  // Checked before the kill, or a grandchild that had never run would pass the last check.
  EXPECT_FALSE(process_gone(grandchild));

  child->terminate();
  // This reaps only the direct child. The grandchild is not ours to wait for, so its end is polled
  // for below.
  child->wait();
  EXPECT_TRUE(eventually([&] { return process_gone(grandchild); }));
}

TEST(ChildProcess, DroppingTheOwnerEndsTheChild) {
  pid_t pid;
  {
    auto child = ChildProcess::spawn({.argv = {"/bin/sleep", "60"}});
    ASSERT_TRUE(child);
    pid = child->pid();
  }
  // No polling here: the owner's destructor must have ended the child by the time the scope
  // closes.
  EXPECT_TRUE(process_gone(pid));
}

TEST(ChildProcess, ChildOutlivesTheThreadThatAskedForIt) {
  // The parent-death signal follows the forking thread: children are forked
  // by one long-lived thread, not by whichever short-lived task asks.
  std::optional<ChildProcess> child;
  // The join makes sure the requesting thread has ended before the child is used.
  std::thread([&] {
    auto spawned = ChildProcess::spawn({.argv = {"/bin/cat"}});
    if (spawned) child.emplace(std::move(*spawned));
  }).join();
  ASSERT_TRUE(child);
  // Holding the input open keeps cat from exiting at end of file, which would look like the early
  // death under test.
  auto in = child->take_stdin();
  auto out = child->take_stdout();
  ASSERT_TRUE(brindle::platform::write_all(in.get(), "ping\n"));
  brindle::ipc::FrameReader reader(brindle::ipc::fd_reader(out.get()));
  auto frame = reader.read_frame();
  ASSERT_TRUE(frame && *frame);
  EXPECT_EQ(**frame, "ping");
  // Here the polling is expected to run out: the child must stay alive for the full 300 ms.
  EXPECT_FALSE(eventually([&] { return process_gone(child->pid()); }, std::chrono::milliseconds(300)));
}

TEST(ChildProcess, WriteToAGoneChildIsAnErrorNotASignal) {
  // Without this, writing to a pipe with no reader would raise SIGPIPE, whose default action ends
  // the whole test program.
  brindle::platform::block_sigpipe_on_this_thread();
  auto child = ChildProcess::spawn({.argv = {"/bin/true"}});
  ASSERT_TRUE(child);
  auto in = child->take_stdin();
  // Once the child has exited, the read end is closed, so the write cannot slip into the pipe's
  // buffer and succeed.
  child->wait();
  auto written = brindle::platform::write_all(in.get(), "x\n");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().value(), EPIPE);
}

}  // namespace
