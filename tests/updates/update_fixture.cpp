/*
 * Sets up update tests around a loopback server: the two signing keys are made once for the suite,
 * while the shell, scenario file and environment are set up again for each test. A test publishes
 * a release, then runs an update action through the command handler with the fixture's own clock
 * and program image. The outcome shows in the returned result and in the progress events recorded
 * by the host. The image's replace and start callbacks report success without doing anything.
 */
#include "update_fixture.h"

namespace brindle::testing {

void UpdateFixture::SetUpTestSuite() {
  keys_folder_ = scratch_folder();
  std::filesystem::create_directory(keys_folder_ + "/release");
  std::filesystem::create_directory(keys_folder_ + "/other");
  key_ = ReleaseKey::create(keys_folder_ + "/release");
  other_key_ = ReleaseKey::create(keys_folder_ + "/other");
}

void UpdateFixture::TearDownTestSuite() { std::filesystem::remove_all(keys_folder_); }

void UpdateFixture::SetUp() {
  if (!key_ || !other_key_) GTEST_SKIP() << "minisign is not installed";
  folder_ = scratch_folder();
  report_ = folder_ + "/run.json";
  shell_ = std::make_unique<TestShell>(report_);
  use_args({"brindle", "--smoke-test", report_, "--smoke-updates"});
  // What start-up does for "--smoke-updates", and the test's own release key.
  auto& updater = shell_->context.config.plugins["updater"];
  updater["dangerousInsecureTransportProtocol"] = true;
  updater["pubkey"] = key_->setting();
  write_file(folder_ + "/run.update.json",
             nlohmann::json{{"endpoint", server_.url("/app/updates/{{target}}/{{arch}}/{{current_version}}")}}.dump());

  // fetch_add returns the value before the step, so a step of 250 gives readings of 0, 250 and 500
  // ms, and a step of 0 freezes time.
  env_.now = [this] {
    return std::chrono::steady_clock::time_point(std::chrono::milliseconds(clock_ms_.fetch_add(clock_step_ms_)));
  };
  // With version 0.27.0, this target and architecture fill the endpoint template to give
  // kFeedPath; change them together.
  env_.target = "linux";
  env_.arch = "x86_64";
  env_.program = updates::ProgramImage{
      .path = [] { return std::optional<std::string>("/home/ana/Brindle/brindle"); },
      .folder_writable = [](const std::string&) { return true; },
      .replace = [](const std::string&, std::string_view) -> std::expected<void, std::string> { return {}; },
      .start_after_exit = [](const std::string&, const ArgList&) -> std::expected<void, std::string> { return {}; }};
}

void UpdateFixture::TearDown() {
  set_argument_source(nullptr);
  // GoogleTest runs TearDown even after a skip in SetUp, when folder_ is still empty.
  if (!folder_.empty()) std::filesystem::remove_all(folder_);
}

void UpdateFixture::use_args(ArgList args) {
  // The list is captured by value because the source is called after this function has returned.
  set_argument_source([args] { return args; });
}

void UpdateFixture::serve_feed(nlohmann::json release) {
  server_.serve(kFeedPath, HttpReply{.status = 200, .body = release.dump()});
}

void UpdateFixture::publish(const std::string& version, const std::string& package, const ReleaseKey& signer,
                            const std::string& comment, const std::string& path) {
  auto signature = signer.sign(package, comment);
  // A failed assertion leaves only this function, before the server's replies have been changed.
  ASSERT_TRUE(signature);
  server_.serve(path, HttpReply{.status = 200, .body = package});
  serve_feed({{"version", version}, {"notes", "Notes " + version}, {"url", server_.url(path)},
              {"signature", base64(*signature)}});
}

CommandResult UpdateFixture::act(const std::string& action, const std::string& label) {
  Call call{"app_update", nlohmann::json{{"action", action}}, label, nullptr};
  return handle_app_update(shell_->services, call, env_);
}

std::vector<Emitted> UpdateFixture::progress_events() {
  // Matches are copied under the host's mutex, so the caller can inspect them without holding it.
  std::lock_guard lock(shell_->host.mutex);
  std::vector<Emitted> out;
  for (const auto& e : shell_->host.events)
    if (e.event == "app:update-progress") out.push_back(e);
  return out;
}

}  // namespace brindle::testing
