// Rules of the local voices that need no engine process: pack unpacking,
// the pack manifest, the host's catalogue and addresses, and spoken text.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "engine_process.h"
#include "test_voice_host.h"
#include "tts/speech.h"
#include "tts/voice_catalog.h"
#include "tts/voice_pack.h"

namespace vey::test {
namespace {

namespace fs = std::filesystem;
using tts::PackError;

// The smallest manifest these tests treat as valid: one variant with an empty name and no pitch,
// range or rate. It is both the voice.json packed into test archives and the first accepted row of
// ManifestRules, so a stricter parser shows up in both places.
const std::string kManifest = R"({"format":1,"engine":"espeak-ng","voice":"fr","variants":[{"variant":""}]})";

std::size_t files_under(const fs::path& folder) {
  std::size_t count = 0;
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) ++count;
  return count;
}

// Unpacks into out, one level below the temporary folder, so an entry that climbs out with a
// single ".." lands beside pack.tar, where a test can look for it.
std::expected<void, PackError> unpack(const std::string& archive, const TempDir& dir) {
  const fs::path file = dir.path() / "pack.tar";
  // The stream is a temporary: it is flushed and closed at the end of this statement, before
  // unpack_pack opens the file.
  std::ofstream(file, std::ios::binary) << archive;
  fs::create_directory(dir.path() / "out");
  return tts::unpack_pack(file, dir.path() / "out");
}

TEST(VoicePack, UnpacksFilesAndFolders) {
  TempDir dir;
  // 60 + 1 + 60 + 1 + 9 = 131 characters, more than the 100-byte name field of a tar header. A
  // ustar header can hold it only when split at a slash between prefix and name.
  const std::string long_path = std::string(60, 'a') + "/" + std::string(60, 'b') + "/model.bin";
  // The long path has no folder entries of its own, so unpacking must create its parents. The 1500
  // bytes fill three 512-byte blocks with 36 bytes of padding, which must not end up in the file.
  ASSERT_TRUE(unpack(make_tar({{"./voice.json", '0', kManifest},
                               {"data/", '5'},
                               {"data/phonemes.txt", '0', std::string(1500, 'p')},
                               {long_path, '0', "m"}}),
                     dir));
  const fs::path out = dir.path() / "out";
  EXPECT_TRUE(tts::read_manifest(out));
  EXPECT_EQ(fs::file_size(out / "data" / "phonemes.txt"), 1500u);
  EXPECT_TRUE(fs::is_regular_file(out / long_path));
}

TEST(VoicePack, RefusesWhatWouldLeaveTheFolderOrIsNotPlainData) {
  std::string bad_checksum = make_tar({{"voice.json", '0', kManifest}});
  // Turns "voice.json" into "woice.json" without updating the header's sum. The name is still
  // acceptable, so only the checksum gives the change away.
  bad_checksum[0] = 'w';
  const std::string whole = make_tar({{"voice.json", '0', kManifest}});
  struct Case {
    const char* what;
    std::string archive;
    PackError error;
  };
  // In "a/../../x" the first ".." returns to out and the second leaves it. Devices and fifos share
  // the Link error. Pax and GNU long-name entries would rename the entry after them, so they are
  // refused rather than applied. The manifest is 74 bytes: a cut at 600 keeps the header and all
  // the content but breaks the padding, and a cut at 1024 removes just the closing zero blocks.
  const std::vector<Case> cases = {
      {"parent", make_tar({{"../x", '0', "x"}}), PackError::Escape},
      {"parent inside", make_tar({{"a/../../x", '0', "x"}}), PackError::Escape},
      {"absolute", make_tar({{"/tmp/x", '0', "x"}}), PackError::Escape},
      {"absolute folder", make_tar({{"/tmp/d/", '5'}}), PackError::Escape},
      {"symbolic link", make_tar({{"l", '2', "", "/etc"}}), PackError::Link},
      {"hard link", make_tar({{"l", '1', "", "/etc/passwd"}}), PackError::Link},
      {"character device", make_tar({{"d", '3'}}), PackError::Link},
      {"fifo", make_tar({{"f", '6'}}), PackError::Link},
      {"pax header", make_tar({{"h", 'x', "30 path=../../../../etc/passwd\n"}, {"x", '0', "x"}}), PackError::Corrupt},
      {"GNU long name", make_tar({{"././@LongLink", 'L', "../x"}, {"x", '0', "x"}}), PackError::Corrupt},
      {"same name twice", make_tar({{"x", '0', "1"}, {"x", '0', "2"}}), PackError::Corrupt},
      {"bad checksum", bad_checksum, PackError::Corrupt},
      {"cut in a file", whole.substr(0, 600), PackError::Corrupt},
      {"no end blocks", whole.substr(0, 1024), PackError::Corrupt},
      {"empty", "", PackError::Corrupt},
      {"not a tar", std::string(2048, 'z'), PackError::Corrupt},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const auto result = unpack(c.archive, dir);
    // Must stop the test here, because reading error() from a result that holds a value is
    // undefined.
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error(), c.error) << c.what;
    EXPECT_FALSE(fs::exists(dir.path() / "x")) << c.what;
  }
}

TEST(VoicePack, ManifestRules) {
  // The second row sits on accepted limits (pitch 0, range 100, rate 450) and shows that an empty
  // variant is allowed. The refused rows that use {} therefore fail for their other field.
  const std::vector<std::pair<std::string, bool>> cases = {
      {kManifest, true},
      {R"({"format":1,"engine":"espeak-ng","voice":"en-us","variants":[{"variant":"m3","pitch":0,"range":100,"rate":450},{}]})", true},
      {R"({"format":2,"engine":"espeak-ng","voice":"fr","variants":[{}]})", false},
      {R"({"format":1,"engine":"piper","voice":"fr","variants":[{}]})", false},
      {R"({"format":1,"engine":"espeak-ng","voice":"../../etc/passwd","variants":[{}]})", false},
      {R"({"format":1,"engine":"espeak-ng","voice":"fr","variants":[{"variant":"../m1"}]})", false},
      {R"({"format":1,"engine":"espeak-ng","voice":"fr","variants":[{"pitch":101}]})", false},
      {R"({"format":1,"engine":"espeak-ng","voice":"fr","variants":[{"rate":10}]})", false},
      {R"({"format":1,"engine":"espeak-ng","voice":"fr","variants":[]})", false},
      {R"([1,2])", false},
  };
  for (const auto& [text, valid] : cases) {
    // json::parse throws on malformed text, so each row must be well-formed JSON; what is tested
    // is the meaning of the fields.
    EXPECT_EQ(tts::parse_manifest(json::parse(text)).has_value(), valid) << text;
  }
}

TEST(VoiceCatalog, KeepsValidEntriesOnly) {
  // Upper case on purpose: the parsed entry must hold the digest in lower case.
  const std::string digest(64, 'A');
  auto entry = [&](json changes) {
    json e{{"id", "fr_FR-siwis-medium"}, {"name", "Siwis"}, {"language", "fr-FR"}, {"url", "packs/a.tar"},
           {"size", 10}, {"sha256", digest}};
    for (auto& [key, value] : changes.items()) {
      // A null value removes the field instead of storing null, which is how "nourl" comes to have
      // no url at all.
      if (value.is_null()) e.erase(key); else e[key] = value;
    }
    return e;
  };
  // An unusable entry, even a bare number, costs only itself: two of the twelve survive. Of the
  // entries named "two" the first wins, which its 3 speakers prove, since a missing speakers field
  // reads as 1.
  const json catalog{{"voices",
                      {entry({}), entry({{"id", "two"}, {"speakers", 3}}), entry({{"id", "two"}}),  // duplicate id
                       entry({{"id", "../up"}}), entry({{"id", ".hidden"}}), entry({{"sha256", "abc"}}),
                       entry({{"id", "big"}, {"size", tts::kMaxPackBytes + 1}}), entry({{"id", "none"}, {"size", 0}}),
                       entry({{"id", "lang"}, {"language", "French"}}), entry({{"id", "nourl"}, {"url", nullptr}}),
                       entry({{"id", "spk"}, {"speakers", 0}}), 7}}};
  const auto parsed = tts::parse_catalog(catalog.dump());
  ASSERT_TRUE(parsed);
  ASSERT_EQ(parsed->size(), 2u);
  EXPECT_EQ((*parsed)[0].sha256, std::string(64, 'a'));
  EXPECT_EQ((*parsed)[0].speakers, 1u);
  EXPECT_EQ((*parsed)[1].speakers, 3u);
  // Writing an entry out and reading it back must change nothing. The second entry is used because
  // its speaker count is not the default.
  EXPECT_EQ(tts::parse_catalog_entry(tts::catalog_entry_json((*parsed)[1])), (*parsed)[1]);

  // Unlike a bad entry, a broken envelope fails the whole catalogue: text that isn't JSON, a
  // top-level array, voices that isn't an array, or a cut document.
  for (const char* text : {"not json", "[]", R"({"voices":{}})", "{\"voices\":[]"}) {
    EXPECT_FALSE(tts::parse_catalog(text)) << text;
  }
}

TEST(VoiceCatalog, HostAndPackAddresses) {
  // Plain http is accepted for the loopback address but not for a named host. A query is refused,
  // and a trailing slash is optional.
  for (const auto& [url, valid] : std::vector<std::pair<std::string, bool>>{
           {"https://voices.example.com/brindle", true},
           {"http://127.0.0.1:8080/voices/", true},
           {"http://voices.example.com/", false},
           {"ftp://voices.example.com/", false},
           {"https://voices.example.com/?x=1", false},
           {"", false}}) {
    EXPECT_EQ(tts::parse_voice_host(url).has_value(), valid) << url;
  }
  const auto secure = tts::parse_voice_host("https://voices.example.com/brindle");
  const auto local = tts::parse_voice_host("http://127.0.0.1:8080/voices/");
  // Both hosts are dereferenced below, and the table keeps pointers into them, so they must be
  // present and outlive it.
  ASSERT_TRUE(secure && local);
  EXPECT_EQ(tts::catalog_url(*secure), "https://voices.example.com/brindle/catalog.json");
  // The host's path counts as a folder even without a trailing slash: "packs/fr.tar" goes under
  // /brindle, while "/other/fr.tar" replaces that path. A secure host may point to another https
  // host but never down to http. The local host may use http on its own port, 8080, and not on
  // 9999.
  const std::vector<std::tuple<const tts::VoiceHost*, std::string, std::optional<std::string>>> cases = {
      {&*secure, "packs/fr.tar", "https://voices.example.com/brindle/packs/fr.tar"},
      {&*secure, "/other/fr.tar", "https://voices.example.com/other/fr.tar"},
      {&*secure, "https://mirror.example.org/fr.tar", "https://mirror.example.org/fr.tar"},
      {&*secure, "http://voices.example.com/fr.tar", std::nullopt},
      {&*secure, "//evil.example/fr.tar", std::nullopt},
      {&*secure, "packs/fr tar", std::nullopt},
      {&*secure, "file:///etc/passwd", std::nullopt},
      {&*local, "packs/fr.tar", "http://127.0.0.1:8080/voices/packs/fr.tar"},
      {&*local, "http://127.0.0.1:8080/fr.tar", "http://127.0.0.1:8080/fr.tar"},
      {&*local, "http://127.0.0.1:9999/fr.tar", std::nullopt},
  };
  for (const auto& [host, url, expected] : cases) {
    EXPECT_EQ(tts::resolve_pack_url(*host, url), expected) << url;
  }
}

TEST(SpokenText, PlainBoundedWords) {
  // Control characters and Unicode line breaks act as spaces, runs shrink to one and the ends are
  // trimmed; after an escape character the visible "[31m" stays. Invalid UTF-8 bytes vanish
  // without leaving a space. The limit counts characters, not bytes: "éèà" is 3 characters in 6
  // bytes. "ab cd" cut at 3 gives "ab ", whose trailing space is dropped too.
  const std::vector<std::tuple<std::string, std::size_t, std::string>> cases = {
      {"  salut\n\t\x01toi  ", 300, "salut toi"},
      {"a\x7f" "b\u0085c\u2028d", 300, "a b c d"},
      {"\x1b[31mrouge", 300, "[31mrouge"},
      {"ok\xff\xfe!", 300, "ok!"},
      {"éèà ü", 3, "éèà"},
      {"ab cd", 3, "ab"},
      {"\x01\x02", 300, ""},
  };
  for (const auto& [text, limit, expected] : cases) {
    EXPECT_EQ(tts::clean_text(text, limit), expected) << text;
  }
  // Without a limit argument the default applies. Each x is one byte, so size() equals the number
  // of characters.
  EXPECT_EQ(tts::clean_text(std::string(1 << 20, 'x')).size(), tts::kMaxSpokenChars);
}

}  // namespace
}  // namespace vey::test
