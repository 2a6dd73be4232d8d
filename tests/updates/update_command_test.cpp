// The `app_update` command against a local feed and package server: checks,
// downloads and their signatures, the download-address rule, the one-action
// lock, progress events and the self-test scenario.
#include <future>
#include <thread>

#include "update_fixture.h"
#include "updates/update_texts.h"

namespace {

using brindle::testing::HttpReply;
using nlohmann::json;
namespace texts = brindle::update_texts;

// Gives the fixture a name of its own, under which these tests are grouped.
class UpdateCommand : public brindle::testing::UpdateFixture {};

// The literal is split after \x7f because a hex escape takes in every hex digit that follows, and
// the E of ELF is one. The whole package is 20020 bytes, well above the 4096-byte limits used
// below.
const std::string kPackage = "\x7f" "ELF brindle 0.28.0 " + std::string(20000, 'p');

TEST_F(UpdateCommand, CheckThenDownloadKeepsOnlySignedPackages) {
  std::string flipped = kPackage;
  // Byte 9000 lies in the run of 'p', and flipping 0x20 turns it into 'P'.
  flipped[9000] ^= 0x20;
  struct Case {
    std::string name;
    bool other_key;
    std::string signed_version;
    bool tamper;
    bool accepted;
  };
  // In the last row both key and bytes are right, but the signed version differs from the 0.28.0
  // in the feed. That is enough to refuse the package.
  const std::vector<Case> cases{
      {"release key", false, "0.28.0", false, true},
      {"one flipped byte", false, "0.28.0", true, false},
      {"another key", true, "0.28.0", false, false},
      {"signed for 0.27.9", false, "0.27.9", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    publish("0.28.0", kPackage, c.other_key ? *other_key_ : *key_,
            "timestamp:1767225600 file:brindle version:" + c.signed_version);
    // Has to follow publish: the altered bytes replace the intact ones, while the feed keeps the
    // signature of the original.
    if (c.tamper) server_.serve("/brindle/downloads/brindle", HttpReply{.body = flipped});

    auto found = act("check");
    ASSERT_TRUE(found) << found.error();
    // The check succeeds in all four cases. It does not look at the package, so a bad one shows up
    // only on download.
    EXPECT_EQ(*found, (json{{"status", "available"}, {"version", "0.28.0"}, {"notes", "Notes 0.28.0"}}));
    ASSERT_TRUE(state().pending_update);
    EXPECT_EQ((*state().pending_update)["timeout"], 300);
    // The first case leaves a downloaded package behind, so from the second on this shows that a
    // new check drops it.
    EXPECT_FALSE(state().downloaded);

    auto downloaded = act("download");
    if (c.accepted) {
      ASSERT_TRUE(downloaded) << downloaded.error();
      EXPECT_EQ(*downloaded, (json{{"status", "ready"}}));
      EXPECT_EQ(state().downloaded, kPackage);
    } else {
      ASSERT_FALSE(downloaded);
      // Each cause gives the same text; the signature tests tell the causes apart.
      EXPECT_EQ(downloaded.error(), texts::download_failed);
      EXPECT_FALSE(state().downloaded);
    }
  }
  EXPECT_EQ(server_.requests().front(), kFeedPath);  // placeholders filled
}

TEST_F(UpdateCommand, FailedDownloadKeepsTheEarlierPackage) {
  publish("0.28.0", kPackage);
  ASSERT_TRUE(act("check"));
  ASSERT_TRUE(act("download"));
  std::string flipped = kPackage;
  flipped[0] ^= 1;
  server_.serve("/brindle/downloads/brindle", HttpReply{.body = flipped});
  EXPECT_EQ(act("download").error(), texts::download_failed);
  // The body is the correctly signed package, so the status 500 alone must cause the refusal.
  server_.serve("/brindle/downloads/brindle", HttpReply{.status = 500, .body = kPackage});
  EXPECT_EQ(act("download").error(), texts::download_failed);
  // A failed attempt must not touch the stored package; a new one replaces it only after passing
  // its checks.
  EXPECT_EQ(state().downloaded, kPackage);
}

TEST_F(UpdateCommand, FeedAnswers) {
  auto signature = key_->sign(kPackage, "version:0.28.0");
  ASSERT_TRUE(signature);
  // Has no notes on purpose, and its signature must be real because the feed parser refuses a
  // malformed one.
  const json release{{"version", "0.28.0"}, {"url", server_.url("/brindle/downloads/b")},
                     {"signature", brindle::testing::base64(*signature)}};
  // Large enough for the release above, and too small for the two padded replies of 5000 bytes and
  // more.
  env_.limits.feed_bytes = 4096;
  struct Case {
    std::string name;
    HttpReply reply;
    std::string answer;  // "current", "available", or the refusal
  };
  // In a test scenario a version far below the running one is still offered. The streamed reply
  // starts with 5000 spaces, which JSON allows, so size is the only ground for refusing it: with
  // pieces of 512 bytes, eight make exactly 4096 and the ninth goes over.
  const std::vector<Case> cases{
      {"no content", {.status = 204}, "current"},
      {"release without notes", {.body = release.dump()}, "available"},
      {"older release in a test scenario", {.body = json{{"version", "0.1.0"}, {"url", release["url"]}, {"signature", release["signature"]}}.dump()}, "available"},
      {"server error", {.status = 500, .body = release.dump()}, std::string(texts::check_failed)},
      {"not found", {.status = 404}, std::string(texts::check_failed)},
      {"redirect", {.status = 302, .headers = {"Location: " + server_.url("/elsewhere")}}, std::string(texts::check_failed)},
      {"not JSON", {.body = "<html>"}, std::string(texts::check_failed)},
      {"empty 200", {.body = ""}, std::string(texts::check_failed)},
      {"too large, announced", {.body = json{{"version", "0.28.0"}, {"pad", std::string(5000, 'x')}}.dump()}, std::string(texts::check_failed)},
      {"too large, streamed", {.body = std::string(5000, ' ') + release.dump(), .announce_length = false, .piece = 512}, std::string(texts::check_failed)},
  };
  // The redirect target holds a valid release, so following it would turn the expected failure
  // into "available".
  server_.serve("/elsewhere", HttpReply{.body = release.dump()});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.serve(kFeedPath, c.reply);
    auto r = act("check");
    if (c.answer == "current") EXPECT_EQ(r, json({{"status", "current"}}));
    else if (c.answer == "available") {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ((*r)["status"], "available");
      // Missing notes appear in the answer as null.
      EXPECT_EQ((*r)["notes"], nullptr);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.answer);
    }
  }
  for (const auto& target : server_.requests()) EXPECT_NE(target, "/elsewhere");  // redirects are not followed
}

TEST_F(UpdateCommand, DownloadAddressRule) {
  publish("0.28.0", kPackage);
  ASSERT_TRUE(act("check"));
  ASSERT_TRUE(act("download"));
  // Kept as a whole so that refused cases can be compared field for field, not just by version.
  const json accepted_update = *state().pending_update;

  // Signed for 0.29.0, the version these feeds announce, which also tells them apart from the
  // accepted 0.28.0.
  auto signature = brindle::testing::base64(*key_->sign(kPackage, "version:0.29.0"));
  struct Case {
    std::string url;
    bool accepted;
  };
  // Only the check runs against these addresses, so the accepted public ones are never downloaded
  // here. The refusal comes at the check, before an update is stored.
  const std::vector<Case> cases{
      {"https://community.korrin.fr/brindle/downloads/", true},
      {"https://community.korrin.fr:443/brindle/downloads/brindle-0.29.0", true},
      {"https://downloads.korrin.fr/brindle/downloads/brindle", false},
      {"http://community.korrin.fr/brindle/downloads/brindle", false},
      {"https://community.korrin.fr:8443/brindle/downloads/brindle", false},
      {"https://ana@community.korrin.fr/brindle/downloads/brindle", false},
      {"https://ana:pw@community.korrin.fr/brindle/downloads/brindle", false},
      {"https://community.korrin.fr/brindle/downloads/../brindle", false},
      {"https://community.korrin.fr/brindle/other/brindle", false},
      {"http://127.0.0.2/brindle/downloads/brindle", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    serve_feed({{"version", "0.29.0"}, {"url", c.url}, {"signature", signature}});
    auto r = act("check");
    if (c.accepted) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ((*r)["version"], "0.29.0");
      // An accepted new release drops the package of the old one; otherwise an install could pair
      // 0.29.0 with the bytes of 0.28.0.
      EXPECT_FALSE(state().downloaded);
      // Back to the first release, downloaded again, for the next case.
      publish("0.28.0", kPackage);
      ASSERT_TRUE(act("check"));
      ASSERT_TRUE(act("download"));
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), texts::address_refused);
      // The earlier update and its package stay usable.
      EXPECT_EQ(state().pending_update, accepted_update);
      EXPECT_EQ(state().downloaded, kPackage);
    }
  }
}

TEST_F(UpdateCommand, PresenceChecksComeFirst) {
  // Nothing has been checked yet, and the two actions say so in different words.
  EXPECT_EQ(act("download").error(), texts::check_first);
  EXPECT_EQ(act("install").error(), texts::nothing_to_install);
  publish("0.28.0", kPackage);
  ASSERT_TRUE(act("check"));
  // Now an update is known but no package is stored, so the answer moves on from "nothing to
  // install" to "download first".
  EXPECT_EQ(act("install").error(), texts::download_first);
  ASSERT_TRUE(act("download"));
  // With both present the presence checks pass, and only then does the install reach the refusal
  // that applies in this run.
  EXPECT_EQ(act("install").error(), texts::install_disabled);

  // A later check that finds nothing discards both.
  server_.serve(kFeedPath, HttpReply{.status = 204});
  EXPECT_EQ(act("check"), json({{"status", "current"}}));
  EXPECT_FALSE(state().pending_update);
  EXPECT_FALSE(state().downloaded);
  EXPECT_EQ(act("install").error(), texts::nothing_to_install);
}

TEST_F(UpdateCommand, OneActionAtATime) {
  // reached tells the test that the download is under way; release lets it go on. The server's
  // callback uses both by reference, so they must outlive the transfer.
  std::promise<void> reached, release;
  auto released = release.get_future().share();
  publish("0.28.0", kPackage);
  // The reply stops after 1000 of its 20020 bytes, which keeps the download unfinished for as long
  // as the test needs.
  server_.serve("/brindle/downloads/brindle",
                HttpReply{.body = kPackage, .pause_after = 1000, .pause = [&] {
                            reached.set_value();
                            released.wait();
                          }});
  ASSERT_TRUE(act("check"));
  // Runs on its own thread, since act does not return until the paused download ends.
  auto download = std::async(std::launch::async, [&] { return act("download"); });
  // The actions below are meaningful only while the download holds the lock, so the test waits for
  // this signal instead of sleeping.
  ASSERT_EQ(reached.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  // Even the unknown "dance" is told that an action is running: the lock is tried before the
  // action name or the presence of a package is looked at.
  for (auto action : {"check", "download", "install", "smoke_simulation_on", "dance"})
    EXPECT_EQ(act(action).error(), texts::already_running) << action;
  // The window rule is decided before the lock is even tried.
  EXPECT_EQ(act("check", "journal").error(), texts::forbidden);
  // Must come before get(), which waits for the paused download to finish.
  release.set_value();
  EXPECT_EQ(download.get(), json({{"status", "ready"}}));
  EXPECT_EQ(state().downloaded, kPackage);
}

TEST_F(UpdateCommand, ProgressEventsArePaced) {
  publish("0.28.0", kPackage);
  ASSERT_TRUE(act("check"));

  struct Case {
    std::string name;
    std::int64_t step_ms;
    bool announce_length;
  };
  // The simulated clock makes the result independent of the machine's speed. A step of 200 ms is
  // above the 150 ms limit, while a step of 0 never reaches it.
  for (const Case& c : {Case{"fast download", 0, true}, Case{"slow download", 200, true},
                        Case{"slow download without size", 200, false}}) {
    SCOPED_TRACE(c.name);
    // Events pile up in the host, so those of the previous case are removed first.
    shell_->host.events.clear();
    clock_step_ms_ = c.step_ms;
    server_.serve("/brindle/downloads/brindle",
                  HttpReply{.body = kPackage, .announce_length = c.announce_length, .piece = 4096});
    ASSERT_TRUE(act("download"));
    auto events = progress_events();
    // No simulated time passes, so no report becomes due, not even a closing one.
    if (c.step_ms == 0) {
      EXPECT_TRUE(events.empty());
      continue;
    }
    ASSERT_FALSE(events.empty());
    std::uint64_t last = 0;
    // Received is a running total: it must grow with each event and never exceed the package size.
    // The total is the package size when the server announces a length and null when it does not.
    for (const auto& e : events) {
      EXPECT_EQ(e.target, "main");
      auto received = e.payload["received"].get<std::uint64_t>();
      EXPECT_GT(received, last);
      EXPECT_LE(received, kPackage.size());
      last = received;
      if (c.announce_length) EXPECT_EQ(e.payload["total"], kPackage.size());
      else EXPECT_EQ(e.payload["total"], nullptr);
    }
  }
}

TEST_F(UpdateCommand, PackageSizeCap) {
  env_.limits.package_bytes = 4096;
  publish("0.28.0", kPackage);
  ASSERT_TRUE(act("check"));
  // With a length the refusal can rest on the header; without one, only counting the 1024-byte
  // pieces as they arrive reveals the excess.
  for (bool announced : {true, false}) {
    server_.serve("/brindle/downloads/brindle",
                  HttpReply{.body = kPackage, .announce_length = announced, .piece = 1024});
    EXPECT_EQ(act("download").error(), texts::download_failed) << announced;
  }
  EXPECT_FALSE(state().downloaded);
}

// A package announced larger than memory can hold fails its download like
// any other, and the studio goes on.
TEST_F(UpdateCommand, PackageTooLargeForMemory) {
  constexpr std::uint64_t kHuge = std::uint64_t{1} << 62;
  // The limit is raised to the announced size; otherwise the size cap would refuse the reply and
  // the memory failure would never be reached.
  env_.limits.package_bytes = kHuge;
  publish("0.28.0", kPackage);
  ASSERT_TRUE(act("check"));
  server_.serve("/brindle/downloads/brindle",
                HttpReply{.body = kPackage,
                          .announce_length = false,
                          .headers = {"Content-Length: " + std::to_string(kHuge)}});
  EXPECT_EQ(act("download").error(), texts::download_failed);
  EXPECT_FALSE(state().downloaded);
  // The update stays pending, so the download can be tried again without another check.
  EXPECT_TRUE(state().pending_update);
}

TEST_F(UpdateCommand, PlainHttpNeedsTheSelfTestPermission) {
  publish("0.28.0", kPackage);
  ASSERT_TRUE(act("check"));
  // Taken away after a successful check, to show that the permission is looked up again for each
  // action and not remembered with the update.
  shell_->context.config.plugins["updater"]["dangerousInsecureTransportProtocol"] = false;
  EXPECT_EQ(act("download").error(), texts::download_failed);
  // The check refuses the endpoint itself, so its text differs from that of the failed download.
  EXPECT_EQ(act("check").error(), texts::endpoint_refused);
}

TEST_F(UpdateCommand, ScenarioFile) {
  std::filesystem::remove(folder_ + "/run.update.json");
  EXPECT_EQ(act("check").error(), texts::scenario_missing);
  // A folder in the file's place cannot be read as text and counts as missing.
  std::filesystem::create_directory(folder_ + "/run.update.json");
  EXPECT_EQ(act("check").error(), texts::scenario_missing);
  std::filesystem::remove(folder_ + "/run.update.json");
  brindle::testing::write_file(folder_ + "/run.update.json", R"({"endpoint": "https://127.0.0.1/feed"})");
  EXPECT_EQ(act("check").error(), texts::endpoint_not_local);
  // None of the three refusals sent a request: the scenario is judged before the network is used.
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(UpdateCommand, SelfTestSimulationActions) {
  std::vector<json> sent;
  // Stands in for the engine: it records each call, accepts enabling and refuses disabling, so
  // both outcomes can be seen.
  shell_->services.engine_call = [&](const std::string& op, const json& data) -> std::expected<json, std::string> {
    sent.push_back({{"op", op}, {"data", data}});
    if (data["enabled"] == false) return std::unexpected(std::string("[ENGINE_REJECTED] Non."));
    return json{{"simulation", true}};
  };
  EXPECT_EQ(act("smoke_simulation_on"), json({{"simulation", true}}));
  // The engine's own error text reaches the caller unchanged.
  EXPECT_EQ(act("smoke_simulation_off").error(), "[ENGINE_REJECTED] Non.");
  // Both actions become the same engine operation and differ only in the boolean.
  EXPECT_EQ(sent, (std::vector<json>{{{"op", "simulation_mode"}, {"data", {{"enabled", true}}}},
                                     {{"op", "simulation_mode"}, {"data", {{"enabled", false}}}}}));

  // Only in a self-test run that asks for the update scenario.
  use_args({"brindle", "--smoke-test", report_});
  EXPECT_EQ(act("smoke_simulation_on").error(), texts::unknown_action);
  brindle::testing::TestShell plain;
  brindle::Call call{"app_update", json{{"action", "smoke_simulation_off"}}, "main", nullptr};
  // The reverse case, "--smoke-updates" without a self-test, goes through a fresh shell and calls
  // the handler directly with the fixture's environment.
  use_args({"brindle", "--smoke-updates"});
  EXPECT_EQ(brindle::handle_app_update(plain.services, call, env_).error(), texts::unknown_action);
  // Still the two calls from above: the refused action did not reach the recording engine.
  EXPECT_EQ(sent.size(), 2u);
}

TEST(UpdateCommandArguments, ActionIsRequired) {
  brindle::testing::TestShell shell;
  auto r = shell.call("app_update", json::object());
  ASSERT_FALSE(r);
  // Only the argument's name is looked for, so the message can be reworded as long as it says what
  // is missing.
  EXPECT_NE(r.error().find("`action`"), std::string::npos);
  // A present but unknown action is a different refusal from a missing one.
  EXPECT_EQ(shell.call("app_update", {{"action", "upgrade"}}).error(), texts::unknown_action);
}

}  // namespace
