// The real server while the studio does not read its output: the lines the
// studio keeps sending must wait in the pipe, not pile up inside the server.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "json_guard.h"
#include "proc_watch.h"
#include "server_process.h"

namespace simserver::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// /proc files are read with plain open/read: the process may end at any
// moment, and then the file is simply gone (nothing).
using brindle::testing::read_whole;

// A "VmRSS"-style field of /proc/<pid>/status, in KiB.
std::optional<long> status_kib(pid_t pid, const std::string& field) {
  const auto status = read_whole("/proc/" + std::to_string(pid) + "/status");
  if (!status) return std::nullopt;
  const auto at = status->find("\n" + field + ":");
  if (at == std::string::npos) return std::nullopt;
  try {
    return std::stol(status->substr(at + field.size() + 2));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The system calls in which the process's threads sleep right now.
std::multiset<long> sleeping_calls(pid_t pid) {
  std::multiset<long> calls;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  std::error_code ec;
  for (std::filesystem::directory_iterator it(tasks, ec), end; !ec && it != end; it.increment(ec)) {
    const auto text = read_whole(it->path().string() + "/syscall");
    if (!text || text->empty() || !std::isdigit(static_cast<unsigned char>(text->front()))) continue;  // "running"
    calls.insert(std::stol(*text));
  }
  return calls;
}

bool has_room(int fd) {
  pollfd poll_fd{fd, POLLOUT, 0};
  return ::poll(&poll_fd, 1, 0) == 1 && (poll_fd.revents & POLLOUT);
}

std::string request_line(std::uint64_t id) { return dump_json({{"data", {{"action", "dance"}}}, {"id", id}}); }

TEST(SimulationServer, HoldsBackItsInputWhileItsOutputIsNotRead) {
  // Far more than the server may hold: unbounded, it grows by about 1 KiB a line.
  constexpr std::uint64_t kLines = 100'000;
  constexpr long kGrowthLimitKib = 24 * 1024;

  ServerProcess server({"--simulation"});
  const pid_t pid = server.pid();
  // Up and serving before its size is taken.
  server.send_line(request_line(kLines + 1));
  ASSERT_TRUE(server.read_line(15s).has_value());
  const auto start_kib = status_kib(pid, "VmRSS");
  ASSERT_TRUE(start_kib);

  std::atomic<std::uint64_t> written = 0;
  std::thread writer([&] {
    try {
      for (std::uint64_t id = 1; id <= kLines; ++id) {
        server.send_line(request_line(id));
        written = id;
      }
    } catch (const std::exception&) {
      // The server was ended.
    }
  });
  // Ends the writer on every way out of this test.
  struct Join {
    std::thread& writer;
    pid_t pid;
    const std::atomic<std::uint64_t>& written;
    ~Join() {
      if (written != kLines) ::kill(pid, SIGKILL);
      writer.join();
    }
  } join{writer, pid, written};

  // Nobody reads its output: the server must come to a stop with its reader
  // waiting for room (a futex), its output blocked (a write) and its input
  // pipe full, having taken only a bounded part of what was sent.
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  for (;;) {
    const auto rss_kib = status_kib(pid, "VmRSS");
    ASSERT_TRUE(rss_kib) << "the server ended";
    ASSERT_LT(*rss_kib - *start_kib, kGrowthLimitKib) << "the server holds the lines it cannot answer";
    ASSERT_LT(written.load(), kLines) << "the server took every line while its output was not read";
    if (!has_room(server.input_fd())) {
      const auto calls = sleeping_calls(pid);
      if (calls.contains(SYS_futex) && (calls.contains(SYS_write) || calls.contains(SYS_writev))) break;
    }
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the server never held back its input";
    std::this_thread::sleep_for(5ms);
  }

  // Reading its output again lets every line through, in order, none lost.
  for (std::uint64_t id = 1; id <= kLines; ++id) {
    const auto line = server.read_line(15s);
    ASSERT_TRUE(line) << "no reply to line " << id;
    const auto reply = parse_json(*line);
    ASSERT_TRUE(reply && (*reply)["kind"] == "reply" && (*reply)["id"] == id) << *line;
    EXPECT_EQ((*reply)["code"], "SIM_UNKNOWN_ACTION");
  }
  const auto peak_kib = status_kib(pid, "VmHWM");
  ASSERT_TRUE(peak_kib);
  EXPECT_LT(*peak_kib - *start_kib, kGrowthLimitKib);
  server.close_input();
  EXPECT_EQ(server.wait_exit(15s), 0);
}

}  // namespace
}  // namespace simserver::testing
