#pragma once
// Starting one of our programs with an option it cannot use, and checking
// how it refuses: a failure status, one sentence on standard error that
// names the problem, and no abort (no "terminate called", no core).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace brindle::testing {

struct Ending {
  std::optional<int> status;  // the exit status; none when a signal ended it, or it never ended
  int signal = 0;
  bool core = false;
  std::string error_output;
};

// Runs `program` with `args`, standard input and output on the null device,
// until it ends; one that outlives `limit` is killed and reported as never
// ending.
inline Ending run_to_end(const std::string& program, const std::vector<std::string>& args,
                         std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  Ending ending;
  int pipe_ends[2];
  if (::pipe2(pipe_ends, O_CLOEXEC) != 0) return ending;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDERR_FILENO);
  std::vector<std::string> words{program};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_ends[1]);
  if (spawned != 0) {
    ::close(pipe_ends[0]);
    ending.error_output = "cannot start " + program;
    return ending;
  }
  const auto deadline = std::chrono::steady_clock::now() + limit;
  char chunk[4096];
  bool timed_out = false;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timed_out = true;
      break;
    }
    pollfd ready{pipe_ends[0], POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(std::min<long>(left.count(), 1000))) < 0 && errno != EINTR) break;
    if (ready.revents == 0) continue;
    const ssize_t got = ::read(pipe_ends[0], chunk, sizeof chunk);
    if (got <= 0) break;
    ending.error_output.append(chunk, static_cast<std::size_t>(got));
  }
  ::close(pipe_ends[0]);
  if (timed_out) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (timed_out) return ending;
  if (WIFEXITED(status)) ending.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) {
    ending.signal = WTERMSIG(status);
    ending.core = WCOREDUMP(status);
  }
  return ending;
}

// The program refused the way a user can act on: it ended by itself with a
// failure status and left one line on standard error that mentions
// `mention`, and nothing escaped as an uncaught exception.
inline void expect_clear_refusal(const Ending& ending, const std::string& mention, const std::string& name) {
  SCOPED_TRACE(name + "; standard error: " + ending.error_output);
  ASSERT_TRUE(ending.status.has_value()) << "not a normal exit: signal " << ending.signal
                                         << (ending.core ? " with a core" : "");
  EXPECT_NE(*ending.status, 0);
  EXPECT_EQ(ending.error_output.find("terminate called"), std::string::npos);
  EXPECT_EQ(ending.error_output.find("what():"), std::string::npos);
  ASSERT_FALSE(ending.error_output.empty());
  EXPECT_EQ(ending.error_output.back(), '\n');
  EXPECT_EQ(std::count(ending.error_output.begin(), ending.error_output.end(), '\n'), 1) << "more than one line";
  EXPECT_NE(ending.error_output.find(mention), std::string::npos) << "does not mention \"" << mention << "\"";
}

}  // namespace brindle::testing
