#include "platform/process.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

extern char** environ;

namespace brindle::platform {

namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

// waitid's id type for a pidfd (Linux 5.4); glibc 2.36 does not name it yet.
constexpr int kIdTypePidfd = 3;

int pidfd_open(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0u)); }
int pidfd_send_signal(int pidfd, int sig) { return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0u)); }

struct Pipe {
  UniqueFd read, write;
};

std::expected<Pipe, std::error_code> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(last_error());
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// Everything the forked child needs, prepared before the fork: between fork
// and exec only async-signal-safe calls are allowed.
struct ForkPlan {
  std::vector<char*> argv;
  std::vector<char*> envp;
  int stdin_fd = -1, stdout_fd = -1, stderr_fd = -1;
};

// Runs in the child. Never returns.
[[noreturn]] void exec_child(const ForkPlan& plan, pid_t parent, int status_fd) {
  int sources[3] = {plan.stdin_fd, plan.stdout_fd, plan.stderr_fd};
  // The kernel kills us when the forking thread (the spawner, which lives as
  // long as the shell) ends. If the shell died before this line, the signal
  // will never come: check by hand.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::_exit(127);
  ::setpgid(0, 0);

  // Move the pipe ends (and the status pipe) above the standard numbers
  // first, so placing one cannot overwrite another that sits on 0, 1 or 2.
  if (status_fd < 3) status_fd = ::fcntl(status_fd, F_DUPFD_CLOEXEC, 3);
  for (int& fd : sources) {
    if (fd >= 0 && fd < 3) {
      int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
      if (moved < 0) goto fail;
      fd = moved;
    }
  }
  for (int target = 0; target < 3; ++target) {
    if (sources[target] < 0) continue;
    if (::dup2(sources[target], target) < 0) goto fail;  // dup2 clears close-on-exec on the copy
  }

  {
    // The shell ignores SIGPIPE and GLib may block signals on its threads;
    // none of that belongs to the child.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) {
      if (sig == SIGKILL || sig == SIGSTOP) continue;
      ::sigaction(sig, &dfl, nullptr);
    }
  }
  // Descriptors of the shell that were not opened close-on-exec (GTK,
  // WebKit, libraries) must not leak into the child either.
  ::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC);

  ::execve(plan.argv[0], plan.argv.data(), plan.envp.data());
fail : {
  int err = errno;
  ssize_t ignored = ::write(status_fd, &err, sizeof err);
  (void)ignored;
  ::_exit(127);
}
}

struct ForkResult {
  pid_t pid = -1;
  std::error_code error;
};

ForkResult fork_and_exec(const ForkPlan& plan) {
  auto status = make_pipe();
  if (!status) return {-1, status.error()};
  const pid_t parent = ::getpid();
  // _Fork runs no atfork handlers: between fork and exec this process is
  // many-threaded, and only async-signal-safe calls follow.
  const pid_t pid = ::_Fork();
  if (pid < 0) return {-1, last_error()};
  if (pid == 0) exec_child(plan, parent, status->write.get());

  status->write.reset();
  // Also set here: whichever of parent and child runs first, the group exists
  // before anyone can signal it. After the exec this fails harmlessly.
  ::setpgid(pid, pid);
  int err = 0;
  ssize_t got;
  do {
    got = ::read(status->read.get(), &err, sizeof err);
  } while (got < 0 && errno == EINTR);
  if (got == static_cast<ssize_t>(sizeof err)) {
    int ignored;
    while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
    }
    return {-1, std::error_code(err, std::system_category())};
  }
  return {pid, {}};
}

// The one thread that forks every child. It is never joined and never ends,
// so the children's parent-death signal fires only when the shell itself ends.
class Spawner {
 public:
  static Spawner& instance() {
    // Leaked on purpose: the thread outlives static destruction.
    static Spawner* spawner = new Spawner();
    return *spawner;
  }

  ForkResult run(const ForkPlan& plan) {
    std::packaged_task<ForkResult()> task([&plan] { return fork_and_exec(plan); });
    auto result = task.get_future();
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(task));
    }
    wake_.notify_one();
    return result.get();
  }

 private:
  Spawner() { std::thread([this] { loop(); }).detach(); }

  void loop() {
    for (;;) {
      std::packaged_task<ForkResult()> job;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return !jobs_.empty(); });
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::packaged_task<ForkResult()>> jobs_;
};

bool env_name_matches(const char* entry, const std::string& name) {
  return std::strncmp(entry, name.c_str(), name.size()) == 0 && entry[name.size()] == '=';
}

}  // namespace

std::expected<ChildProcess, std::error_code> ChildProcess::spawn(const SpawnOptions& options) {
  if (options.argv.empty()) return std::unexpected(std::make_error_code(std::errc::invalid_argument));

  auto in = make_pipe();
  if (!in) return std::unexpected(in.error());
  auto out = make_pipe();
  if (!out) return std::unexpected(out.error());
  Pipe err;
  UniqueFd null_fd;
  if (options.stderr_mode == StderrMode::Pipe) {
    auto made = make_pipe();
    if (!made) return std::unexpected(made.error());
    err = std::move(*made);
  } else {
    null_fd.reset(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    if (!null_fd) return std::unexpected(last_error());
  }

  std::vector<std::string> argv_store = options.argv;
  std::vector<std::string> env_store;
  for (char** entry = environ; entry && *entry; ++entry) {
    bool replaced = false;
    for (const auto& [name, value] : options.env)
      if (env_name_matches(*entry, name)) replaced = true;
    if (!replaced) env_store.emplace_back(*entry);
  }
  for (const auto& [name, value] : options.env) env_store.push_back(name + "=" + value);

  ForkPlan plan;
  for (auto& a : argv_store) plan.argv.push_back(a.data());
  plan.argv.push_back(nullptr);
  for (auto& e : env_store) plan.envp.push_back(e.data());
  plan.envp.push_back(nullptr);
  plan.stdin_fd = in->read.get();
  plan.stdout_fd = out->write.get();
  plan.stderr_fd = options.stderr_mode == StderrMode::Pipe ? err.write.get() : null_fd.get();

  ForkResult forked;
  try {
    forked = Spawner::instance().run(plan);
  } catch (const std::system_error& e) {
    return std::unexpected(e.code());
  }
  if (forked.error) return std::unexpected(forked.error);

  ChildProcess child;
  child.pid_ = forked.pid;
  child.pidfd_.reset(pidfd_open(forked.pid));  // the child cannot be reaped before this: we are its only reaper
  child.stdin_ = std::move(in->write);
  child.stdout_ = std::move(out->read);
  child.stderr_ = std::move(err.read);
  return child;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      pidfd_(std::move(other.pidfd_)),
      stdin_(std::move(other.stdin_)),
      stdout_(std::move(other.stdout_)),
      stderr_(std::move(other.stderr_)),
      reaped_(other.reaped_),
      status_(other.status_) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    release_all();
    pid_ = std::exchange(other.pid_, -1);
    pidfd_ = std::move(other.pidfd_);
    stdin_ = std::move(other.stdin_);
    stdout_ = std::move(other.stdout_);
    stderr_ = std::move(other.stderr_);
    reaped_ = other.reaped_;
    status_ = other.status_;
  }
  return *this;
}

ChildProcess::~ChildProcess() { release_all(); }

void ChildProcess::release_all() noexcept {
  if (pid_ > 0 && !reaped_) {
    terminate();
    (void)wait();
  }
  stdin_.reset();
  stdout_.reset();
  stderr_.reset();
  pidfd_.reset();
  pid_ = -1;
}

std::error_code ChildProcess::terminate() noexcept {
  if (pid_ <= 0 || reaped_) return {};
  // The group first: until we reap the leader its pid, and so the group id,
  // cannot be given to anyone else.
  std::error_code result;
  if (::kill(-pid_, SIGKILL) != 0 && errno != ESRCH) result = last_error();
  const int sent = pidfd_ ? pidfd_send_signal(pidfd_.get(), SIGKILL) : ::kill(pid_, SIGKILL);
  if (sent != 0 && errno != ESRCH) result = last_error();
  return result;
}

std::expected<int, std::error_code> ChildProcess::wait() noexcept {
  if (pid_ <= 0) return std::unexpected(std::make_error_code(std::errc::no_child_process));
  if (reaped_) return status_;
  int raw = 0;
  for (;;) {
    if (pidfd_) {
      siginfo_t info{};
      if (::waitid(static_cast<idtype_t>(kIdTypePidfd), static_cast<id_t>(pidfd_.get()), &info, WEXITED) == 0) {
        raw = info.si_code == CLD_EXITED ? info.si_status : 128 + info.si_status;
        break;
      }
    } else {
      int status = 0;
      if (::waitpid(pid_, &status, 0) == pid_) {
        raw = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
    }
    if (errno != EINTR) return std::unexpected(last_error());
  }
  reaped_ = true;
  status_ = raw;
  pidfd_.reset();
  return status_;
}

UniqueFd ChildProcess::end_watch() const noexcept {
  if (!pidfd_ || reaped_) return {};
  return UniqueFd(::fcntl(pidfd_.get(), F_DUPFD_CLOEXEC, 0));
}

bool ended_within(const UniqueFd& end_watch, std::chrono::milliseconds limit) noexcept {
  if (!end_watch) return false;
  // A pidfd turns readable when its process has ended.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd watch{end_watch.get(), POLLIN, 0};
    const int ready = ::poll(&watch, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
    if (ready > 0) return true;
    if (ready == 0 || errno != EINTR) return false;
  }
}

std::expected<void, std::error_code> write_all(int fd, std::string_view bytes) noexcept {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<std::size_t, std::error_code> read_some(int fd, char* data, std::size_t size) noexcept {
  for (;;) {
    const ssize_t n = ::read(fd, data, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(last_error());
  }
}

void block_sigpipe_on_this_thread() noexcept {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

}  // namespace brindle::platform
