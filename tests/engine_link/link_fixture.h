#pragma once
// A link to the scripted fake engine, with a headless host that records what
// the pages would receive.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "engine/engine_link.h"
#include "fake_host.h"
#include "link_test_support.h"

namespace brindle::testing {

class FakeEngineLink : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("brindle-link-" + std::to_string(::getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    log_ = dir_ / "requests.log";
  }
  void TearDown() override {
    link_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // Starts nothing yet: the first request starts the fake with `args`.
  engine::EngineLink& make_link(std::vector<std::string> args = {},
                                engine::EngineTimeouts timeouts = generous_timeouts()) {
    std::vector<std::string> argv{FAKE_ENGINE_PATH, "--log", log_.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    engine::EngineLinkOptions options;
    options.timeouts = timeouts;
    options.command_line = [this, argv](const Engine&) {
      ++starts_;
      return argv;
    };
    link_ = std::make_unique<engine::EngineLink>(engine_, host_, options);
    return *link_;
  }

  static engine::EngineTimeouts generous_timeouts() {
    using namespace std::chrono_literals;
    return {.standard = 20s, .viewer_admin = 20s, .tts_voices = 20s};
  }

  // The "engine:event" payloads of one kind the pages received so far.
  std::vector<nlohmann::json> events(std::string_view kind) {
    std::lock_guard lock(host_.mutex);
    std::vector<nlohmann::json> out;
    for (const auto& e : host_.events)
      if (e.target == "*" && e.event == "engine:event" && e.payload.value("kind", "") == kind) out.push_back(e.payload);
    return out;
  }

  std::vector<std::string> logged_lines() {
    std::vector<std::string> lines;
    std::istringstream text(read_file(log_));
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    return lines;
  }

  // The fake engines that are children of this test process.
  std::vector<pid_t> engines() {
    std::vector<pid_t> out;
    for (pid_t child : children_of(::getpid()))
      if (exe_of(child) == std::filesystem::canonical(FAKE_ENGINE_PATH).string()) out.push_back(child);
    return out;
  }

  std::shared_ptr<Engine> engine_ = std::make_shared<Engine>(std::nullopt);
  FakeHost host_;
  std::unique_ptr<engine::EngineLink> link_;
  std::filesystem::path dir_, log_;
  std::atomic<int> starts_{0};
};

}  // namespace brindle::testing
