#pragma once
// A studio in an update self-test run: a headless shell, a release key, a local
// feed and package server, and the scenario file that points the updater at it.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>

#include "fake_host.h"
#include "loopback_http.h"
#include "main/switches.h"
#include "release_signer.h"
#include "updates/update_command.h"

namespace brindle::testing {

class UpdateFixture : public ::testing::Test {
 protected:
  static constexpr const char* kFeedPath = "/app/updates/linux/x86_64/0.27.0";

  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override;
  void TearDown() override;

  void use_args(ArgList args);
  // The feed announces `version` with `package` signed by `signer` for `comment`.
  void publish(const std::string& version, const std::string& package, const ReleaseKey& signer,
               const std::string& comment, const std::string& path = "/brindle/downloads/brindle");
  void publish(const std::string& version, const std::string& package) {
    publish(version, package, *key_, "timestamp:1 file:brindle version:" + version);
  }
  void serve_feed(nlohmann::json release);
  std::string package_url(const std::string& path) const { return server_.url(path); }
  CommandResult act(const std::string& action, const std::string& label = "main");
  Updates& state() { return *shell_->services.updates; }
  std::vector<Emitted> progress_events();

  static inline std::string keys_folder_;
  static inline std::optional<ReleaseKey> key_, other_key_;

  std::string folder_, report_;
  std::unique_ptr<TestShell> shell_;
  LoopbackHttp server_;
  updates::UpdateEnvironment env_;
  std::atomic<std::int64_t> clock_ms_{0};
  std::int64_t clock_step_ms_ = 0;  // added on every reading of the clock
};

}  // namespace brindle::testing
