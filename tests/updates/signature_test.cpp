// Package signatures: minisign files made by the minisign program itself,
// checked by the updater against a release key, with the version each
// signature states.
#include <gtest/gtest.h>

#include <filesystem>

#include "release_signer.h"
#include "updates/minisign.h"
#include "updates/updater.h"

namespace {

using namespace brindle::updates;
using brindle::testing::ReleaseKey;

// Holds two key pairs for the whole suite, so that a package can also be signed by a key the
// updater does not expect.
class Signatures : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = brindle::testing::scratch_folder();
    // Each key gets its own folder, because create always uses the names release.pub and
    // release.key and a second pair would clash with the first.
    std::filesystem::create_directory(folder_ + "/a");
    std::filesystem::create_directory(folder_ + "/b");
    key_ = ReleaseKey::create(folder_ + "/a");
    other_ = ReleaseKey::create(folder_ + "/b");
  }
  // Skipping in SetUp keeps the test body from running, so the tests may dereference both keys
  // without checking them.
  void SetUp() override {
    if (!key_ || !other_) GTEST_SKIP() << "minisign is not installed";
  }
  // Goes through the updater settings rather than building a policy by hand, so the key is parsed
  // from the same base64 form that a configuration holds.
  static PackagePolicy policy(const ReleaseKey& key, bool require_version = true) {
    brindle::UpdaterSettings settings;
    settings.pubkey = key.setting();
    settings.require_signed_version = require_version;
    auto p = package_policy(settings, TransferLimits{});
    EXPECT_TRUE(p);
    return *p;
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(folder_); }
  static inline std::string folder_;
  // Made once for the suite, since each key starts a minisign process. They stay nullopt when that
  // fails.
  static inline std::optional<ReleaseKey> key_, other_;
};

TEST_F(Signatures, PackageChecks) {
  const std::string package = "#!/bin/sh\necho brindle 0.28.0\n" + std::string(5000, 'x');
  std::string flipped = package;
  // Changes one bit and keeps the length, so a size check could not notice it.
  flipped[1234] ^= 0x01;

  struct Case {
    std::string name;
    const ReleaseKey* signer;
    std::string comment;
    bool legacy = false;
    std::string served;  // the bytes that arrive
    std::string announced_version = "0.28.0";
    std::optional<SignatureError> error;  // nullopt: accepted
  };
  // The signature is made over the intact package in each row, and only the served bytes vary. Two
  // stated versions count as none, even though one of them matches, because the statement is
  // ambiguous. "0.28.0-rc.1" is read to its end and therefore differs from the announced 0.28.0
  // instead of matching as a prefix.
  const std::vector<Case> cases{
      {"prehashed", &*key_, "timestamp:1767225600 file:brindle version:0.28.0", false, package, "0.28.0", std::nullopt},
      {"legacy", &*key_, "version:0.28.0", true, package, "0.28.0", std::nullopt},
      {"one flipped byte", &*key_, "version:0.28.0", false, flipped, "0.28.0", SignatureError::bad_signature},
      {"one flipped byte, legacy", &*key_, "version:0.28.0", true, flipped, "0.28.0", SignatureError::bad_signature},
      {"truncated", &*key_, "version:0.28.0", false, package.substr(0, 100), "0.28.0", SignatureError::bad_signature},
      {"another key", &*other_, "version:0.28.0", false, package, "0.28.0", SignatureError::key_mismatch},
      {"signed for another version", &*key_, "version:0.27.5", false, package, "0.28.0", SignatureError::version_mismatch},
      {"no version signed", &*key_, "timestamp:1 file:brindle", false, package, "0.28.0", SignatureError::version_missing},
      {"two versions signed", &*key_, "version:0.28.0 version:0.27.0", false, package, "0.28.0", SignatureError::version_missing},
      {"version as a prefix", &*key_, "version:0.28.0-rc.1", false, package, "0.28.0", SignatureError::version_mismatch},
  };
  // Rows are signed with their own signer but checked against the policy of key_, which is what
  // makes the "another key" row fail.
  for (const auto& c : cases) {
    auto signature = c.signer->sign(package, c.comment, c.legacy);
    ASSERT_TRUE(signature) << c.name;
    UpdateDescriptor update{.version = c.announced_version, .notes = {}, .url = "", .signature = *signature};
    auto verdict = verify_package(update, policy(*key_), c.served);
    // verdict.error() is evaluated only when the expectation fails, so reading it here is valid.
    if (!c.error) EXPECT_TRUE(verdict) << c.name << ": " << to_string(verdict.error());
    else {
      ASSERT_FALSE(verdict) << c.name;
      EXPECT_EQ(verdict.error(), *c.error) << c.name;
    }
  }
}

TEST_F(Signatures, TrustedCommentCannotBeEdited) {
  // An attacker with an old signed package rewrites its stated version.
  auto signature = key_->sign("old build", "timestamp:1 file:brindle version:0.26.0");
  ASSERT_TRUE(signature);
  auto edited = *signature;
  // 14 is the length of "version:0.26.0", and the replacement is just as long. The file stays well
  // formed, so the refusal below cannot come from parsing.
  edited.replace(edited.find("version:0.26.0"), 14, "version:0.28.0");
  UpdateDescriptor update{.version = "0.28.0", .notes = {}, .url = "", .signature = edited};
  // The edited version equals the announced one and the package bytes are unchanged. What fails is
  // minisign's second signature, which covers the trusted comment.
  EXPECT_EQ(verify_package(update, policy(*key_), "old build").error(), SignatureError::bad_trusted_comment);
  // Without the version requirement, the signature alone still holds.
  update.signature = *signature;
  // The signed version 0.26.0 still differs from 0.28.0; the package passes because this policy
  // does not require a signed version.
  EXPECT_TRUE(verify_package(update, policy(*key_, false), "old build"));
}

TEST_F(Signatures, ReleaseKeySettingIsTheBase64KeyFile) {
  // minisign writes the key id in its comment without leading zeros, so the
  // file's length (and the setting's) varies from one key to the next.
  EXPECT_EQ(key_->setting().size() % 4, 0u);
  // Only whole base64 groups and a successful parse are required here, never a fixed length.
  EXPECT_TRUE(parse_public_key_setting(key_->setting()));
}

TEST(SignatureFiles, MalformedFilesAreRefused) {
  const std::string line2 = "RUSp7joLex+5GI8wRV5dYo2ss538AoFB5d/vLfDAoureU/3KNm4c7LNs/0O/pDU+K6UBQIncbdL2ohh0JfTmHzoZmfiRiIuOzQU=";
  const std::string line4 = "OZ+QkcctNpmdh/RmUINR820gHaxUi32Et/gm/QEollEYuh/I+E3DBhmjCP5aTAicWOmiQBNC44hvkTvXvrOmAA==";
  // Builds the four lines in their fixed order, each with a newline, so a case can spoil one line
  // and keep the rest intact.
  auto file = [&](std::string a, std::string b, std::string c, std::string d) {
    return a + "\n" + b + "\n" + c + "\n" + d + "\n";
  };
  EXPECT_TRUE(parse_signature(file("untrusted comment: x", line2, "trusted comment: t", line4)));
  // Windows line ends and a missing final newline are both accepted. parse_signature gets no key
  // or package, so it can judge only the form.
  EXPECT_TRUE(parse_signature("untrusted comment: x\r\n" + line2 + "\r\ntrusted comment: t\r\n" + line4));
  struct Case {
    std::string name;
    std::string text;
    SignatureError error;
  };
  // The short rows keep 40 characters, ten whole base64 groups giving 30 bytes, so they are
  // refused for length and not for bad base64. "RX" changes the leading algorithm bytes at the
  // same length, which is why it has an error of its own.
  const std::vector<Case> cases{
      {"empty", "", SignatureError::malformed_signature},
      {"no untrusted comment", file("comment: x", line2, "trusted comment: t", line4), SignatureError::malformed_signature},
      {"no trusted comment", file("untrusted comment: x", line2, "t", line4), SignatureError::malformed_signature},
      {"short signature", file("untrusted comment: x", line2.substr(0, 40), "trusted comment: t", line4), SignatureError::malformed_signature},
      {"short global", file("untrusted comment: x", line2, "trusted comment: t", line4.substr(0, 40)), SignatureError::malformed_signature},
      {"extra line", file("untrusted comment: x", line2, "trusted comment: t", line4) + "more\n", SignatureError::malformed_signature},
      {"other algorithm", file("untrusted comment: x", "RX" + line2.substr(2), "trusted comment: t", line4), SignatureError::unsupported_algorithm},
  };
  for (const auto& c : cases) {
    auto r = parse_signature(c.text);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
  }
  // Neither empty text nor text outside the base64 alphabet may pass as a key.
  for (auto bad : {"", "!!!", "dW50cnVzdGVkIGNvbW1lbnQ6IHgK"})
    EXPECT_FALSE(parse_public_key_setting(bad)) << bad;
}

TEST(SignatureFiles, SignedVersionField) {
  // Fields may be separated by tabs as well as spaces.
  EXPECT_EQ(signed_version("timestamp:1767225600\tfile:brindle\tversion:0.28.0"), "0.28.0");
  EXPECT_EQ(signed_version("version:0.28.0"), "0.28.0");
  EXPECT_EQ(signed_version("timestamp:1 file:brindle hashed"), std::nullopt);
  EXPECT_EQ(signed_version("version:"), std::nullopt);
  // The name must start the field; "version:" inside a longer word does not count.
  EXPECT_EQ(signed_version("subversion:0.28.0"), std::nullopt);
  // A repeated field is refused even when both values agree.
  EXPECT_EQ(signed_version("version:0.28.0 version:0.28.0"), std::nullopt);
}

}  // namespace
