// The release key of an update self-test: a run that points the updater at a
// local feed may also name the key that feed signs with; every other run keeps
// the maker's built-in key.
#include <gtest/gtest.h>

#include <filesystem>

#include "main/startup.h"
#include "release_signer.h"

namespace brindle::testing {
namespace {

TEST(UpdateScenarioKey, OnlyAnUpdateSelfTestTakesTheScenarioKey) {
  const std::string folder = scratch_folder();
  auto key = ReleaseKey::create(folder);
  if (!key) GTEST_SKIP() << "minisign is not installed";
  // Read without any scenario, this is the key the refused cases must end up with.
  const std::string built_in = generated_context(nullptr).updater().pubkey;
  // The scenario path is never passed in: startup has to find run.update.json from the report path
  // run.json beside it.
  const std::string report = folder + "/run.json", scenario = folder + "/run.update.json";
  const std::string endpoint = R"("endpoint": "http://127.0.0.1:4000/feed")";

  struct Case {
    const char* what;
    ArgList args;
    std::optional<std::string> file;  // nullopt: no scenario file
    bool scenario_key;
  };
  // Both switches are needed, and in the third row "--smoke-test" is last, with no report path
  // after it. The files of the first three rows are identical, so the arguments alone decide
  // there.
  const std::vector<Case> cases{
      {"update self-test", {"brindle", "--smoke-test", report, "--smoke-updates"},
       "{" + endpoint + R"(, "pubkey": ")" + key->setting() + "\"}", true},
      {"self-test without the update scenario", {"brindle", "--smoke-test", report},
       "{" + endpoint + R"(, "pubkey": ")" + key->setting() + "\"}", false},
      {"update switch outside self-test", {"brindle", "--smoke-updates", "--smoke-test"},
       "{" + endpoint + R"(, "pubkey": ")" + key->setting() + "\"}", false},
      {"no key named", {"brindle", "--smoke-test", report, "--smoke-updates"}, "{" + endpoint + "}", false},
      {"a key that does not parse", {"brindle", "--smoke-test", report, "--smoke-updates"},
       "{" + endpoint + R"(, "pubkey": "bm90IGEga2V5")" + "}", false},
      {"a key of the wrong type", {"brindle", "--smoke-test", report, "--smoke-updates"},
       "{" + endpoint + R"(, "pubkey": 7})", false},
      {"no scenario file", {"brindle", "--smoke-test", report, "--smoke-updates"}, std::nullopt, false},
  };
  for (const auto& c : cases) {
    // Clears the previous case's file; otherwise the "no scenario file" row would read an old one.
    std::filesystem::remove(scenario);
    if (c.file) write_file(scenario, *c.file);
    auto started = prepare_startup(c.args, nullptr);
    // An unusable key must not stop the start: it falls back to the built-in key without an error.
    ASSERT_TRUE(started) << c.what;
    EXPECT_EQ(started->context.updater().pubkey, c.scenario_key ? key->setting() : built_in) << c.what;
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace brindle::testing
