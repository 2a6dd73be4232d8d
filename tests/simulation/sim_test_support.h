#pragma once
// Helpers of the rehearsal-link tests: waiting on a condition with a generous
// deadline, looking at processes through /proc, a link against a chosen
// server, and the events the pages received.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fake_host.h"
#include "simulation/runtime/simulation_link.h"

namespace brindle::testing {

inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return condition();
}

// Gone, or a zombie nobody has reaped yet.
inline bool process_gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  auto close = text.rfind(')');
  return close == std::string::npos || close + 2 >= text.size() || text[close + 2] == 'Z' || text[close + 2] == 'X';
}

inline std::string exe_of(pid_t pid) {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
  return ec ? std::string() : path.string();
}

// The live children of this process that run `program`.
inline std::vector<pid_t> children_running(const std::string& program) {
  std::vector<pid_t> out;
  std::error_code ec;
  const auto wanted = std::filesystem::canonical(program, ec).string();
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(::getpid()) + "/task", ec)) {
    std::ifstream list(task.path() / "children");
    pid_t child;
    while (list >> child)
      if (!process_gone(child) && exe_of(child) == wanted) out.push_back(child);
  }
  return out;
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline std::vector<std::string> lines_of(const std::filesystem::path& path) {
  std::vector<std::string> lines;
  std::istringstream text(read_file(path));
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  return lines;
}

// The payloads of "simulation:state" the pages received so far.
inline std::vector<nlohmann::json> state_events(FakeHost& host) {
  std::lock_guard lock(host.mutex);
  std::vector<nlohmann::json> out;
  for (const auto& e : host.events)
    if (e.target == "*" && e.event == "simulation:state") out.push_back(e.payload);
  return out;
}

// A fresh folder under /tmp, removed with the fixture.
class TempFolder {
 public:
  TempFolder() {
    path_ = std::filesystem::temp_directory_path() /
            ("brindle-sim-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Link options that start `argv` as the server.
inline simulation::SimulationLinkOptions server_options(std::vector<std::string> argv,
                                                        std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  simulation::SimulationLinkOptions options;
  options.request_timeout = timeout;
  options.command = [argv](const Engine&) { return simulation::ServerCommand{argv, {}}; };
  return options;
}

}  // namespace brindle::testing
