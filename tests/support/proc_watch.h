#pragma once
// Looking at processes through /proc from the tests, and waiting on a
// condition with a generous deadline.
//
// A process or thread can vanish between opening one of its /proc files and
// reading it; the read then fails with ESRCH. std::ifstream turns that into an
// exception in the middle of a test, so everything here reads with open/read
// and takes any failure to mean "gone".
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace brindle::testing {

// Polls `condition` until it holds or `limit` passes; true if it held.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return condition();
}

// The whole content of a file, or nothing when it cannot be opened or a read
// fails part way (for /proc: the process is gone).
inline std::optional<std::string> read_whole(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buffer[8192];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      ::close(fd);
      return std::nullopt;
    }
  }
  ::close(fd);
  return text;
}

// A file's content, empty when it cannot be read.
inline std::string read_file(const std::filesystem::path& path) { return read_whole(path).value_or(std::string()); }

// A process that no longer runs: gone, or a zombie waiting to be reaped.
inline bool process_gone(pid_t pid) {
  auto text = read_whole("/proc/" + std::to_string(pid) + "/stat");
  if (!text) return true;
  auto close = text->rfind(')');
  if (close == std::string::npos || close + 2 >= text->size()) return true;
  const char state = (*text)[close + 2];
  return state == 'Z' || state == 'X';
}

inline std::string exe_of(pid_t pid) {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
  return ec ? std::string() : path.string();
}

// The live children of `pid`, from every one of its threads.
inline std::vector<pid_t> children_of(pid_t pid) {
  std::vector<pid_t> out;
  std::error_code ec;
  std::filesystem::directory_iterator tasks("/proc/" + std::to_string(pid) + "/task", ec);
  for (auto it = tasks; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const auto list = read_whole(it->path() / "children");
    if (!list) continue;
    const char* p = list->data();
    const char* end = p + list->size();
    while (p < end) {
      while (p < end && *p == ' ') ++p;
      pid_t child = 0;
      auto [next, err] = std::from_chars(p, end, child);
      if (err != std::errc() || next == p) break;
      p = next;
      if (!process_gone(child)) out.push_back(child);
    }
  }
  return out;
}

// The live children of this process that run `program`.
inline std::vector<pid_t> children_running(const std::string& program) {
  std::error_code ec;
  const auto wanted = std::filesystem::canonical(program, ec).string();
  std::vector<pid_t> out;
  for (pid_t child : children_of(::getpid()))
    if (exe_of(child) == wanted) out.push_back(child);
  return out;
}

}  // namespace brindle::testing
