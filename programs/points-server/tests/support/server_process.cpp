/*
 * Starts the points-server binary with its standard output on a pipe, then either follows it as a
 * running server or collects its output until it ends. The ServerProcess constructor reads lines
 * until the port is announced. After that the child is reaped once, by kill_hard() or wait_exit(),
 * and reaped_ tells each of them that the other has already done it.
 */
#include "server_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

extern char** environ;

namespace points::testing {

using Clock = std::chrono::steady_clock;

namespace {

// Returns the child's pid and, through `output`, the read end of its pipe, which the caller must
// close.
pid_t spawn(const std::vector<std::string>& args, int& output) {
  int out_pipe[2];
  // Close-on-exec keeps both pipe ends out of the child; the copy made by dup2 does not inherit
  // the flag, so only standard output stays open there.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  ::signal(SIGPIPE, SIG_IGN);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
  std::vector<std::string> text{POINTS_SERVER_BINARY};
  text.insert(text.end(), args.begin(), args.end());
  // These pointers lead into the strings of `text`, which must stay unchanged until the spawn call
  // returns.
  std::vector<char*> argv;
  for (auto& a : text) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, POINTS_SERVER_BINARY, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out_pipe[1]);
  output = out_pipe[0];
  if (rc != 0) {
    ::close(output);
    throw std::runtime_error("spawn");
  }
  return pid;
}

}  // namespace

ServerProcess::ServerProcess(std::vector<std::string> args) {
  args.insert(args.begin(), "serve");
  pid_ = spawn(args, output_);
  std::string buffer;
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  while (Clock::now() < deadline) {
    if (const auto newline = buffer.find('\n'); newline != std::string::npos) {
      const std::string line = buffer.substr(0, newline);
      if (line.rfind("listening ", 0) == 0) {
        // The prefix is ten characters long, so "listening 8080" leaves "8080".
        port_ = static_cast<unsigned short>(std::stoi(line.substr(10)));
        return;
      }
      // One read can bring several lines, so the rest of the buffer is searched before polling
      // again.
      buffer.erase(0, newline + 1);
      continue;
    }
    pollfd p{output_, POLLIN, 0};
    if (::poll(&p, 1, 200) <= 0) continue;
    char chunk[256];
    const ssize_t n = ::read(output_, chunk, sizeof chunk);
    if (n <= 0) break;
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
  kill_hard();
  throw std::runtime_error("points-server did not start");
}

ServerProcess::~ServerProcess() {
  kill_hard();
  if (output_ >= 0) ::close(output_);
}

void ServerProcess::kill_hard() {
  // The system may give a reaped pid to another process, so it must not be signalled again.
  if (pid_ <= 0 || reaped_) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  reaped_ = true;
}

std::optional<int> ServerProcess::wait_exit(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!reaped_) {
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      reaped_ = true;
      return status;
    }
    if (Clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The status was collected before this call and is not kept, so the answer is the same as for a
  // timeout.
  return std::nullopt;
}

std::string run_tool(const std::vector<std::string>& args, int* exit_code) {
  int output = -1;
  const pid_t pid = spawn(args, output);
  std::string text;
  char chunk[4096];
  // Reads to the end before waiting: a child that fills the pipe blocks until someone reads, and
  // waiting first would then never return.
  for (;;) {
    const ssize_t n = ::read(output, chunk, sizeof chunk);
    if (n <= 0) break;
    text.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(output);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // -1 stands for an end without an exit code, such as death by a signal.
  if (exit_code) *exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return text;
}

}  // namespace points::testing
