// The /proc helpers every process test leans on must stand processes and
// threads that vanish while they look: reaped children, threads that end.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "proc_watch.h"

using namespace brindle::testing;

TEST(ProcWatch, LooksAtVanishingChildrenAndThreadsWithoutThrowing) {
  std::atomic<bool> stop{false};
  std::atomic<pid_t> last_child{0};
  // Children that exit at once and are reaped right away, and threads that
  // come and go, so /proc entries disappear between open and read.
  std::thread spawner([&] {
    while (!stop) {
      pid_t pid = ::fork();
      if (pid == 0) ::_exit(0);
      if (pid > 0) {
        last_child = pid;
        ::waitpid(pid, nullptr, 0);
      }
    }
  });
  std::thread churner([&] {
    while (!stop) std::thread([] {}).join();
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  size_t looks = 0;
  EXPECT_NO_THROW({
    while (std::chrono::steady_clock::now() < deadline) {
      (void)children_of(::getpid());
      (void)process_gone(last_child.load());
      (void)exe_of(last_child.load());
      (void)read_file("/proc/" + std::to_string(last_child.load()) + "/cmdline");
      ++looks;
    }
  });
  stop = true;
  spawner.join();
  churner.join();
  EXPECT_GT(looks, 0u);
}

TEST(ProcWatch, TellsRunningFromGone) {
  EXPECT_FALSE(process_gone(::getpid()));
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  ASSERT_GT(pid, 0);
  // A zombie not reaped yet counts as gone.
  EXPECT_TRUE(eventually([&] { return process_gone(pid); }));
  ::waitpid(pid, nullptr, 0);
  EXPECT_TRUE(process_gone(pid));
  EXPECT_EQ(exe_of(pid), "");
  EXPECT_FALSE(read_whole("/proc/" + std::to_string(pid) + "/stat").has_value());
}
