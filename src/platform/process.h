#pragma once
// Child processes of the shell: the engine and the simulation server.
//
// What a child gets and what it is promised:
//  - it is started directly from an argument vector, never through a shell;
//  - its standard streams are pipes created close-on-exec, so no other child
//    of the shell inherits them (standard error may go to /dev/null instead);
//  - it leads a process group of its own, and terminate() kills that whole
//    group, so whatever it started dies with it;
//  - it is killed by the kernel (SIGKILL) when the shell dies, however the
//    shell dies. That parent-death signal is bound to the thread that forked,
//    so every child is forked by one spawner thread that lives as long as the
//    shell. Processes the child starts itself are only covered while they stay
//    in its group, or if they ask for the same signal themselves.
// It is waited for and signalled through a pidfd, so a recycled pid can never
// be hit by mistake.
#include <sys/types.h>

#include <chrono>
#include <expected>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/unique_fd.h"

namespace brindle::platform {

enum class StderrMode { Pipe, Null };

struct SpawnOptions {
  std::vector<std::string> argv;                          // program path first
  std::vector<std::pair<std::string, std::string>> env;   // added to the shell's environment, replacing same names
  StderrMode stderr_mode = StderrMode::Pipe;
};

class ChildProcess {
 public:
  // Starts the program. An exec failure (missing file, no permission) is
  // reported here with its errno, not as a child that exits at once.
  static std::expected<ChildProcess, std::error_code> spawn(const SpawnOptions& options);

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // A child still owned here is terminated and waited for, like a job that
  // is closed: nothing outlives its owner.
  ~ChildProcess();

  pid_t pid() const noexcept { return pid_; }

  // The pipe ends, each handed out once (empty afterwards, or when the stream
  // is not a pipe).
  UniqueFd take_stdin() noexcept { return std::move(stdin_); }
  UniqueFd take_stdout() noexcept { return std::move(stdout_); }
  UniqueFd take_stderr() noexcept { return std::move(stderr_); }
  // Closing the input the child reads tells it no more requests come.
  void close_stdin() noexcept { stdin_.reset(); }

  // SIGKILL to the child's process group and to the child itself. Harmless
  // when it has already ended; does nothing once it has been waited for.
  std::error_code terminate() noexcept;
  // A second handle on the child's end, for a thread that does not own the
  // child: see ended_within. Empty when the end cannot be watched (no pidfd,
  // or the child has already been waited for).
  UniqueFd end_watch() const noexcept;

  // Waits for the end without time limit. The exit status, or 128 + the
  // signal that ended it. Later calls answer the same status.
  std::expected<int, std::error_code> wait() noexcept;

 private:
  ChildProcess() = default;
  void release_all() noexcept;

  pid_t pid_ = -1;
  UniqueFd pidfd_;
  UniqueFd stdin_, stdout_, stderr_;
  bool reaped_ = false;
  int status_ = 0;
};

// True once the child watched by `end_watch` has ended (reaped or not), waiting
// at most `limit` for it. An empty watch answers false.
bool ended_within(const UniqueFd& end_watch, std::chrono::milliseconds limit) noexcept;

// Writes every byte, retrying interrupted and partial writes. A child that is
// gone gives EPIPE (the caller's thread must not die of SIGPIPE: see below).
std::expected<void, std::error_code> write_all(int fd, std::string_view bytes) noexcept;
// One read of at most `size` bytes, retrying interruptions; 0 is the end.
std::expected<std::size_t, std::error_code> read_some(int fd, char* data, std::size_t size) noexcept;
// Blocks SIGPIPE for the calling thread, so a write to a dead child's pipe
// fails with EPIPE whatever the process-wide disposition is.
void block_sigpipe_on_this_thread() noexcept;

}  // namespace brindle::platform
