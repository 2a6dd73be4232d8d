/*
 * Starts a child process with pipes on its three standard streams and gathers what it writes while
 * a test drives it. One thread splits the child's output into lines, checks them and appends the
 * parsed messages to a shared list; a second collects the error text. Requests are written from
 * the test's thread, which then waits on a condition variable and scans the list from a chosen
 * index. One mutex guards what the reader threads share with the test, while the exit status
 * belongs to the test's side alone.
 */
#include "engine_process.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "message_rules.h"

extern char** environ;

namespace vey::test {

namespace fs = std::filesystem;

TempDir::TempDir() {
  // mkdtemp overwrites the six X characters in place, so the pattern must be a writable string and
  // holds the real path afterwards.
  std::string pattern = (fs::temp_directory_path() / "vey-engine-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

EngineProcess::EngineProcess(const fs::path& config_dir, std::vector<std::string> extra_args) {
  int in_pipe[2], out_pipe[2], err_pipe[2];
  // Close-on-exec leaves the child with just the copies made by dup2 below. Had it inherited the
  // write end of its own input, closing ours would never give it end of file.
  if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);

  std::vector<std::string> args = {VEY_ENGINE_PATH, "--server-dir", "/nonexistent-server", "--config-dir",
                                   config_dir.string()};
  args.insert(args.end(), extra_args.begin(), extra_args.end());
  // These pointers refer to the strings in args, so args must be complete before this loop and
  // stay unchanged until the spawn.
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const int rc = ::posix_spawn(&pid_, VEY_ENGINE_PATH, &actions, nullptr, argv.data(), environ);
  // The child's ends are closed here too: while this process held a write end, the reader threads
  // would never see end of file and the joins in the destructor would hang.
  posix_spawn_file_actions_destroy(&actions);
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (rc != 0) throw std::runtime_error("spawn failed");
  in_fd_ = in_pipe[1];
  out_fd_ = out_pipe[0];
  err_fd_ = err_pipe[0];
  out_thread_ = std::thread([this] { read_output(); });
  err_thread_ = std::thread([this] { read_errors(); });
}

// The order matters: end of input asks the child to finish, a kill follows after five seconds, and
// the child's end lets the readers reach end of file and be joined. After the joins no other
// thread touches the lists, so they are read without the lock.
EngineProcess::~EngineProcess() {
  close_input();
  if (!wait_exit(5s)) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  if (out_thread_.joinable()) out_thread_.join();
  if (err_thread_.joinable()) err_thread_.join();
  ::close(out_fd_);
  ::close(err_fd_);
  for (const auto& violation : violations_) ADD_FAILURE() << "engine broke the protocol: " << violation;
  if (!errors_.empty()) ADD_FAILURE() << "engine wrote on its error output: " << errors_;
}

void EngineProcess::read_output() {
  std::string pending;
  char chunk[65536];
  for (;;) {
    const ssize_t n = ::read(out_fd_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(chunk, static_cast<std::size_t>(n));
    // A read can end anywhere. If it brings one whole line and half of the next, the first is
    // handled now and the half stays in pending for the next read.
    std::size_t newline;
    while ((newline = pending.find('\n')) != std::string::npos) {
      const std::string line = pending.substr(0, newline);
      pending.erase(0, newline + 1);
      std::lock_guard lock(mutex_);
      // The limit is 32 MiB (32 * 1024 * 1024) without the line feed. A longer line is recorded as
      // a violation but still parsed and delivered.
      if (line.size() > 33'554'432) violations_.push_back("frame over the size limit");
      // With exceptions off, bad JSON yields a discarded value; a throw here would leave the
      // thread function and end the test program.
      json message = json::parse(line, nullptr, false);
      if (message.is_discarded()) {
        violations_.push_back("not JSON: " + line.substr(0, 200));
        continue;
      }
      if (auto problem = check_engine_message(message)) violations_.push_back(*problem + ": " + line.substr(0, 300));
      // Reply data is checked just for successful replies whose id came from send_request; ids
      // sent through send_line have no entry in operations_.
      if (message.value("kind", "") == "reply" && message.value("ok", false) && message.contains("id") &&
          message["id"].is_number_unsigned()) {
        const auto op = operations_.find(message["id"].get<std::uint64_t>());
        if (op != operations_.end()) {
          if (auto problem = check_reply_data(op->second, message["data"])) {
            violations_.push_back(op->second + " reply: " + *problem);
          }
        }
      }
      messages_.push_back(std::move(message));
      arrived_.notify_all();
    }
  }
  // Closing is announced under the lock so that waiters give up at once instead of sitting out
  // their time limit.
  std::lock_guard lock(mutex_);
  if (!pending.empty()) violations_.push_back("output ended inside a line");
  output_closed_ = true;
  arrived_.notify_all();
}

void EngineProcess::read_errors() {
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::read(err_fd_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::lock_guard lock(mutex_);
    errors_.append(chunk, static_cast<std::size_t>(n));
  }
}

void EngineProcess::send_line(const std::string& line) {
  const std::string text = line + "\n";
  const char* at = text.data();
  std::size_t left = text.size();
  // A pipe may accept part of the text, so the loop advances by what was written: 10 bytes with 4
  // taken leaves 6 to send.
  while (left > 0) {
    const ssize_t n = ::write(in_fd_, at, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("engine input closed");
    }
    at += n;
    left -= static_cast<std::size_t>(n);
  }
}

std::uint64_t EngineProcess::send_request(const std::string& operation, json data) {
  std::uint64_t id;
  {
    // The operation is stored before the line goes out, or a quick reply could arrive with no
    // entry to check it against. The lock is released before the write, which can block while the
    // reader needs the mutex to drain output.
    std::lock_guard lock(mutex_);
    id = next_id_++;
    operations_[id] = operation;
  }
  json line{{"data", std::move(data)}, {"id", id}, {"operation", operation}, {"protocol", 1}};
  send_line(line.dump());
  return id;
}

json EngineProcess::wait_reply(std::uint64_t id) {
  // Ids start at 1, so the default 0 for a reply without an id matches no request sent by
  // send_request. A reply that reports failure is returned as well.
  auto reply = wait_for([id](const json& m) { return m.value("kind", "") == "reply" && m.value("id", 0ull) == id; });
  if (!reply) throw std::runtime_error("no reply to request " + std::to_string(id));
  return *reply;
}

json EngineProcess::request(const std::string& operation, json data) {
  return wait_reply(send_request(operation, std::move(data)));
}

// The predicate runs with the mutex held, so it must not call members that lock it, such as
// message_count().
std::optional<json> EngineProcess::wait_for(const std::function<bool(const json&)>& match, std::size_t from,
                                            std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::size_t checked = from;
  for (;;) {
    for (; checked < messages_.size(); ++checked) {
      if (match(messages_[checked])) return messages_[checked];
    }
    if (output_closed_) return std::nullopt;
    // A time-out counts only if nothing new is stored; a message that came in right at the
    // deadline still gets its scan.
    if (arrived_.wait_until(lock, deadline) == std::cv_status::timeout && checked == messages_.size()) {
      return std::nullopt;
    }
  }
}

// The result points into the message and is valid only while that message lives. A successful
// reply counts as a snapshot when its data has a "generation" key.
const json* snapshot_of(const json& message) {
  const std::string kind = message.value("kind", "");
  if (kind == "snapshot" && message.contains("data")) return &message["data"];
  if (kind == "reply" && message.value("ok", false) && message["data"].is_object() &&
      message["data"].contains("generation")) {
    return &message["data"];
  }
  return nullptr;
}

bool logged(EngineProcess& engine, const std::string& text, std::size_t from) {
  return engine
      .wait_for(
          [&](const json& m) {
            const json* entries = m.value("kind", "") == "logs" ? &m["entries"] : nullptr;
            if (const json* snapshot = snapshot_of(m)) entries = &(*snapshot)["logs"];
            if (!entries) return false;
            for (const json& e : *entries) {
              if (e["text"] == text) return true;
            }
            return false;
          },
          from)
      .has_value();
}

std::optional<json> EngineProcess::wait_for_snapshot(const std::function<bool(const json&)>& match, std::size_t from,
                                                     std::chrono::milliseconds timeout) {
  auto found = wait_for(
      [&](const json& m) {
        const json* snapshot = snapshot_of(m);
        return snapshot && match(*snapshot);
      },
      from, timeout);
  if (!found) return std::nullopt;
  // The pointer is looked up again in the returned copy, since the one used in the predicate
  // referred to the stored list.
  return *snapshot_of(*found);
}

std::size_t EngineProcess::message_count() const {
  std::lock_guard lock(mutex_);
  return messages_.size();
}

std::vector<json> EngineProcess::messages() const {
  std::lock_guard lock(mutex_);
  return messages_;
}

void EngineProcess::close_input() {
  if (in_fd_ >= 0) ::close(in_fd_);
  // The -1 makes a second call, such as the destructor's after a test's own, do nothing.
  in_fd_ = -1;
}

void EngineProcess::kill() {
  // Once the child is reaped its pid may be reused, so a stored status bars further signals and
  // waits.
  if (exit_status_) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  if (::waitpid(pid_, &status, 0) == pid_) exit_status_ = -1;
}

// Polls every 5 ms and stores the result, so later calls return it at once. An exit with code 3
// gives 3, death by a signal gives -1.
std::optional<int> EngineProcess::wait_exit(std::chrono::milliseconds timeout) {
  if (exit_status_) return exit_status_;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      if (WIFEXITED(status)) exit_status_ = WEXITSTATUS(status);
      else exit_status_ = -1;
      return exit_status_;
    }
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(5ms);
  }
}

// Not a pure query: if the child has ended, this reaps it and stores its status.
bool EngineProcess::running() {
  if (exit_status_) return false;
  return !wait_exit(0ms).has_value();
}

std::vector<std::string> EngineProcess::violations() const {
  std::lock_guard lock(mutex_);
  return violations_;
}

std::string EngineProcess::error_output() const {
  std::lock_guard lock(mutex_);
  return errors_;
}

}  // namespace vey::test
