/*
 * Starts the server binary as a child process with its standard output joined to a pipe, then lets
 * a test read that output line by line and collect the exit status. Bytes read past one line wait
 * in buffer_ for the next call. exit_status_ is filled when the child is reaped, and from then on
 * no further signal or wait uses pid_.
 */
#include "server_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace overlay_server::testing {

using Clock = std::chrono::steady_clock;

ServerProcess::ServerProcess(std::vector<std::string> args) {
  int out_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  ::signal(SIGPIPE, SIG_IGN);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);

  std::vector<std::string> argv_text{OVERLAY_SERVER_BINARY};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  const int rc = ::posix_spawn(&pid_, OVERLAY_SERVER_BINARY, &actions, nullptr, argv.data(), environ);
  // The parent has to drop its own write end, or read() would never report the end of the output
  // after the child exits.
  posix_spawn_file_actions_destroy(&actions);
  ::close(out_pipe[1]);
  output_ = out_pipe[0];
  if (rc != 0) {
    pid_ = -1;
    throw std::runtime_error("spawn");
  }
}

ServerProcess::~ServerProcess() {
  // An unreaped child is killed and waited for, so that neither a process nor a zombie outlives
  // the object.
  if (pid_ > 0 && !exit_status_) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  if (output_ >= 0) ::close(output_);
}

std::optional<std::string> ServerProcess::read_line(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (true) {
    if (const auto newline = buffer_.find('\n'); newline != std::string::npos) {
      std::string line = buffer_.substr(0, newline);
      buffer_.erase(0, newline + 1);
      return line;
    }
    if (output_ended_) return std::nullopt;
    // The cast rounds down, so with less than a millisecond left the call gives up.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd fd{output_, POLLIN, 0};
    const int ready = ::poll(&fd, 1, static_cast<int>(left.count()));
    // A timeout and an interrupted poll both loop back, where the remaining time is worked out
    // afresh.
    if (ready <= 0) continue;
    char chunk[4096];
    const auto got = ::read(output_, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      output_ended_ = true;
      continue;
    }
    buffer_.append(chunk, static_cast<std::size_t>(got));
  }
}

std::optional<int> ServerProcess::wait_exit(std::chrono::milliseconds timeout) {
  if (exit_status_) return exit_status_;
  if (pid_ <= 0) return std::nullopt;
  const auto deadline = Clock::now() + timeout;
  while (true) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      // Follows the shell convention: exit(3) gives 3, death by SIGKILL gives 128 + 9 = 137.
      exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return exit_status_;
    }
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::optional<int> ServerProcess::stop(std::chrono::milliseconds timeout) {
  // Once the child is reaped its pid may be reused, so no signal is sent after a status is
  // recorded.
  if (pid_ > 0 && !exit_status_) ::kill(pid_, SIGTERM);
  return wait_exit(timeout);
}

}  // namespace overlay_server::testing
