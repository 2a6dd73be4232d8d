// The updater's rules as pure functions: which package addresses are trusted,
// the self-test scenario file, progress pacing, versions, the feed's shape and
// where the studio may replace itself.
#include <gtest/gtest.h>

#include "config/app_config.h"
#include "links/url.h"
#include "updates/download_rule.h"
#include "updates/feed.h"
#include "updates/program_image.h"
#include "updates/progress_throttle.h"
#include "updates/semver.h"
#include "updates/test_scenario.h"
#include "updates/update_texts.h"
#include "updates/updater.h"

namespace {

using namespace brindle::updates;
namespace texts = brindle::update_texts;
using namespace std::chrono_literals;

// The host handed to the rule in each case; the rule takes it as a parameter, so the addresses
// below must be written to match it.
constexpr std::string_view kHost = "community.korrin.fr";

TEST(DownloadRule, OnlyTheCommunityDownloadsFolderOverHttps) {
  struct Case {
    std::string address;
    bool self_test;
    bool allowed;
  };
  const std::vector<Case> cases{
      {"https://community.korrin.fr/brindle/downloads/brindle-0.28.0", false, true},
      {"https://community.korrin.fr/brindle/downloads/", false, true},
      {"https://community.korrin.fr:443/brindle/downloads/x", false, true},
      {"https://COMMUNITY.korrin.fr/brindle/downloads/x?v=1#top", false, true},
      {"https://community.korrin.fr/brindle/downloads", false, false},
      {"https://community.korrin.fr/brindle/downloads/../x", false, false},
      {"https://community.korrin.fr/brindle/downloads/%2e%2e/x", false, false},
      {"https://community.korrin.fr/brindle/Downloads/x", false, false},
      {"https://community.korrin.fr/x/brindle/downloads/y", false, false},
      {"http://community.korrin.fr/brindle/downloads/x", false, false},
      {"https://community.korrin.fr:8443/brindle/downloads/x", false, false},
      {"https://user@community.korrin.fr/brindle/downloads/x", false, false},
      {"https://:secret@community.korrin.fr/brindle/downloads/x", false, false},
      {"https://evil.example/brindle/downloads/x", false, false},
      {"https://community.korrin.fr.evil.example/brindle/downloads/x", false, false},
      {"https://evil.example#@community.korrin.fr/brindle/downloads/x", false, false},
      {"http://127.0.0.1:9/anything", false, false},
      // Self-test runs may use a local plain-HTTP server, whatever the rest.
      {"http://127.0.0.1:9/anything", true, true},
      {"http://u:p@127.0.0.1/x", true, true},
      {"http://127.0.0.2/x", true, false},
      {"http://localhost/x", true, false},
      {"https://127.0.0.1/brindle/downloads/x", true, false},
      {"https://community.korrin.fr/brindle/downloads/x", true, true},
  };
  for (const auto& c : cases) {
    auto url = brindle::links::parse_url(c.address);
    // Refused addresses must parse too: the refusal has to come from the rule, not from a failed
    // parse.
    ASSERT_TRUE(url) << c.address;
    EXPECT_EQ(download_address_allowed(*url, c.self_test, kHost), c.allowed) << c.address << " self-test " << c.self_test;
  }
}

TEST(TestScenario, RefusalsInOrder) {
  struct Case {
    std::optional<std::string> file;
    std::string_view refusal;  // empty: accepted
  };
  // The rows follow the order of the checks: no file, text that is not usable JSON, no endpoint
  // string, a string that is no URL, then a URL that is not local plain HTTP. The thousand nested
  // arrays are well formed and still refused as invalid. Port 99999 is above 65535, so that
  // address already fails as a URL. The host is compared whole, since 127.0.0.1.evil.example only
  // begins like the local address.
  const std::vector<Case> cases{
      {std::nullopt, texts::scenario_missing},
      {"", texts::scenario_invalid},
      {"{\"endpoint\": ", texts::scenario_invalid},
      {std::string(1000, '[') + std::string(1000, ']'), texts::scenario_invalid},
      {"[\"http://127.0.0.1/\"]", texts::endpoint_missing},
      {"{}", texts::endpoint_missing},
      {R"({"endpoint": 8080})", texts::endpoint_missing},
      {R"({"endpoint": null})", texts::endpoint_missing},
      {R"({"endpoint": "not a url"})", texts::endpoint_invalid},
      {R"({"endpoint": "http://127.0.0.1:99999/"})", texts::endpoint_invalid},
      {R"({"endpoint": "https://127.0.0.1/feed"})", texts::endpoint_not_local},
      {R"({"endpoint": "http://localhost/feed"})", texts::endpoint_not_local},
      {R"({"endpoint": "http://127.0.0.2/feed"})", texts::endpoint_not_local},
      {R"({"endpoint": "http://127.0.0.1.evil.example/feed"})", texts::endpoint_not_local},
      {R"({"endpoint": "http://127.0.0.1:4000/feed?x=1"})", {}},
      {R"({"endpoint": "http://0x7f.1/feed"})", {}},  // the parser's 127.0.0.1
  };
  for (const auto& c : cases) {
    auto r = scenario_endpoint(c.file);
    if (c.refusal.empty()) EXPECT_TRUE(r) << c.file.value_or("<none>");
    else {
      // error() may only be read on a refusal, so an unexpected acceptance ends the test here.
      ASSERT_FALSE(r) << c.file.value_or("<none>");
      EXPECT_EQ(r.error(), c.refusal) << c.file.value_or("<none>");
    }
  }
}

TEST(Progress, MoreThan150MillisecondsBetweenReports) {
  // The limit is strict: exactly 150 ms is still too early, and one nanosecond more is enough.
  EXPECT_FALSE(report_due(0ns));
  EXPECT_FALSE(report_due(150ms));
  EXPECT_TRUE(report_due(150ms + 1ns));
  EXPECT_TRUE(report_due(1s));

  // The throttle reads this variable through the lambda, so the test moves time by adding to t and
  // never sleeps.
  auto t = std::chrono::steady_clock::time_point{};
  ProgressThrottle throttle([&] { return t; });
  EXPECT_EQ(throttle.on_chunk(10, 100), std::nullopt);  // the start counts as a report
  t += 150ms;
  EXPECT_EQ(throttle.on_chunk(10, 100), std::nullopt);
  t += 1ns;
  // 30 is 10 + 10 + 10: chunks that cause no report are still counted and show up in the next one.
  EXPECT_EQ(throttle.on_chunk(10, 100), (nlohmann::json{{"received", 30}, {"total", 100}}));
  t += 100ms;
  EXPECT_EQ(throttle.on_chunk(5, std::nullopt), std::nullopt);  // paced from the last report
  t += 51ms;
  // 151 ms have passed since the last report, and the two chunks of 5 bring 30 to 40. An unknown
  // total is sent as null, not left out.
  EXPECT_EQ(throttle.on_chunk(5, std::nullopt), (nlohmann::json{{"received", 40}, {"total", nullptr}}));
}

TEST(Versions, SemanticOrder) {
  // A lambda that returns a value cannot use ASSERT, so a parse failure is recorded and a default
  // Version lets the remaining pairs run.
  auto v = [](std::string_view text) {
    auto parsed = parse_version(text);
    EXPECT_TRUE(parsed) << text;
    return parsed.value_or(Version{});
  };
  // Numbers compare as numbers, so 0.9.0 is below 0.10.0 and beta.2 below beta.11. A pre-release
  // is below its release, a numeric identifier is below a word (alpha.1 before alpha.beta), and a
  // longer list of identifiers wins when the shorter one is its beginning.
  const std::vector<std::pair<std::string, std::string>> ascending{
      {"0.27.0", "0.27.1"},          {"0.27.1", "0.28.0"},        {"0.28.0", "1.0.0"},
      {"0.9.0", "0.10.0"},           {"1.0.0-alpha", "1.0.0"},    {"1.0.0-alpha", "1.0.0-alpha.1"},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta"}, {"1.0.0-beta.2", "1.0.0-beta.11"}, {"1.0.0-rc.1", "1.0.0"},
  };
  // Both directions are checked, since a comparison that answered -1 for each pair would pass the
  // first line alone.
  for (const auto& [low, high] : ascending) {
    EXPECT_LT(compare_versions(v(low), v(high)), 0) << low << " < " << high;
    EXPECT_GT(compare_versions(v(high), v(low)), 0) << high << " > " << low;
  }
  // Build metadata after '+' parses but takes no part in the order.
  EXPECT_EQ(compare_versions(v("0.28.0+build.5"), v("0.28.0")), 0);
  // Exactly three numbers are needed, without prefix, surrounding space or leading zeros. The
  // leading-zero rule also covers numeric pre-release identifiers ("1.2.3-01"), and a '-' or '+'
  // must be followed by something.
  for (auto bad : {"", "0.28", "0.28.0.1", "v0.28.0", "01.2.3", "1.2.3-", "1.2.3-01", "1.2.x", " 1.2.3", "1.2.3+"})
    EXPECT_FALSE(parse_version(bad)) << bad;
}

TEST(Feed, EndpointPlaceholders) {
  EXPECT_EQ(fill_endpoint("https://points.korrin.fr/app/updates/{{target}}/{{arch}}/{{current_version}}", "linux",
                          "x86_64", "0.27.0"),
            "https://points.korrin.fr/app/updates/linux/x86_64/0.27.0");
}

TEST(Feed, MalformedReleasesAreRefused) {
  // A syntactically valid minisign signature file, base64-encoded.
  const std::string sig =
      "dW50cnVzdGVkIGNvbW1lbnQ6IHgKUlVTcDdqb0xleCs1R0k4d1JWNWRZbzJzczUzOEFvRkI1ZC92TGZEQW91cmVVLzNLTm00YzdMTnMvME8vcERVK0s2VUJRSW5jYmRMMm9oaDBKZlRtSHpvWm1maVJpSXVPelFVPQp0cnVzdGVkIGNvbW1lbnQ6IHZlcnNpb246MC4yOC4wCk9aK1FrY2N0TnBtZGgvUm1VSU5SODIwZ0hheFVpMzJFdC9nbS9RRW9sbEVZdWgvSStFM0RCaG1qQ1A1YVRBaWNXT21pUUJOQzQ0aHZrVHZYdnJPbUFBPT0K";
  // Takes the release as JSON and passes its text on, so the cases can edit fields instead of
  // strings.
  auto feed = [&](nlohmann::json j) { return parse_feed_release(j.dump()); };
  nlohmann::json good{{"version", "0.28.0"}, {"notes", "Nouveautés"}, {"url", "https://community.korrin.fr/brindle/downloads/a/../b"}, {"signature", sig}};
  auto parsed = feed(good);
  ASSERT_TRUE(parsed) << to_string(parsed.error());
  EXPECT_EQ(parsed->url, "https://community.korrin.fr/brindle/downloads/b");  // normalised
  EXPECT_TRUE(parsed->signature.starts_with("untrusted comment: x\n"));

  struct Case {
    std::string name;
    nlohmann::json patch;
    FeedError error;
  };
  // Each case changes one field of a release known to parse, so the expected error can only stem
  // from that field. A URL without scheme and host is refused, and so is a signature that is
  // proper base64 but holds no minisign file.
  const std::vector<Case> cases{
      {"version missing", {{"version", nullptr}}, FeedError::bad_version},
      {"version not semantic", {{"version", "latest"}}, FeedError::bad_version},
      {"notes not text", {{"notes", 3}}, FeedError::bad_notes},
      {"url not text", {{"url", false}}, FeedError::bad_url},
      {"url not a URL", {{"url", "/brindle/downloads/b"}}, FeedError::bad_url},
      {"signature not base64", {{"signature", "not base64!"}}, FeedError::bad_signature},
      {"signature not minisign", {{"signature", "aGVsbG8="}}, FeedError::bad_signature},
  };
  for (const auto& c : cases) {
    auto j = good;
    // null in a patch means "remove this key", because JSON null would otherwise be stored as a
    // value. The version row therefore tests a missing field.
    for (auto& [k, v] : c.patch.items()) {
      if (v.is_null()) j.erase(k);
      else j[k] = v;
    }
    auto r = feed(j);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
  }
  // An array is valid JSON but not a release object, and it gets the same error as empty text.
  EXPECT_EQ(parse_feed_release("[]").error(), FeedError::not_json);
  EXPECT_EQ(parse_feed_release("").error(), FeedError::not_json);
  // Notes are optional: leaving them out is accepted, while the number 3 above is refused.
  auto no_notes = good;
  no_notes.erase("notes");
  EXPECT_EQ(feed(no_notes)->notes, std::nullopt);
}

TEST(BuiltInSettings, ReleaseKeyAndFeedAreUsable) {
  auto settings = brindle::generated_context(nullptr).updater();
  // 152 characters are 38 base64 groups of four, so the key file has at most 114 bytes. A changed
  // length hints at a damaged setting before the parse below is tried.
  EXPECT_EQ(settings.pubkey.size(), 152u);
  EXPECT_TRUE(parse_public_key_setting(settings.pubkey));
  UpdaterBuilder builder(settings, {"linux", "x86_64", "0.27.0"});
  EXPECT_TRUE(builder.build());
  // Plain HTTP only with the self-test's permission.
  EXPECT_FALSE(builder.replace_endpoints({"http://127.0.0.1:8080/feed"}));
  settings.dangerous_insecure_transport = true;
  // A new builder is made from the changed settings; the address is the one refused just above, so
  // the permission alone makes the difference.
  EXPECT_TRUE(UpdaterBuilder(settings, {"linux", "x86_64", "0.27.0"}).replace_endpoints({"http://127.0.0.1:8080/feed"}));
}

TEST(InstallPlace, PackageManagedOrLockedFoldersAreRefused) {
  struct Case {
    std::optional<std::string> path;
    bool writable;
    std::optional<std::string_view> refusal;
  };
  // The system folders are refused although they are marked writable, so location counts by
  // itself. Elsewhere the writable flag decides, as the two /home/ana/Brindle rows show. An
  // unknown or relative path gets the locked-folder answer even when marked writable, because it
  // names no definite folder.
  const std::vector<Case> cases{
      {"/home/ana/Brindle/brindle", true, std::nullopt},
      {"/opt/brindle/brindle", true, std::nullopt},
      {"/home/ana/Brindle/brindle", false, texts::folder_locked},
      {"/usr/bin/brindle", true, texts::package_managed},
      {"/usr/lib/brindle/brindle", true, texts::package_managed},
      {"/snap/brindle/12/brindle", true, texts::package_managed},
      {"/nix/store/abc-brindle/bin/brindle", true, texts::package_managed},
      {std::nullopt, true, texts::folder_locked},
      {"brindle", true, texts::folder_locked},
  };
  for (const auto& c : cases)
    EXPECT_EQ(install_refusal(c.path, c.writable), c.refusal) << c.path.value_or("<unknown>");
  EXPECT_EQ(parent_folder("/home/ana/brindle"), "/home/ana");
  // The parent of a file directly under the root is "/", not an empty string.
  EXPECT_EQ(parent_folder("/brindle"), "/");
}

}  // namespace
