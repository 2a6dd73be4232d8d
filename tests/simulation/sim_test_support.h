#pragma once
// Helpers of the rehearsal-link tests: a link against a chosen server, the
// events the pages received, and temporary folders; waiting and looking at
// processes come from proc_watch.h.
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
#include "proc_watch.h"
#include "simulation/runtime/simulation_link.h"

namespace brindle::testing {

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
