// The local voices through the real engine: catalogue, install, synthesis,
// removal and cancellation against a loopback voice host, and the refusals
// that must leave nothing behind in the voices folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include <openssl/evp.h>

#include "engine_process.h"
#include "test_feed_server.h"
#include "test_voice_host.h"

namespace vey::test {
namespace {

namespace fs = std::filesystem;

// The samples are kept in file order without separating channels, so the helpers below treat them
// as mono; the synthesis test checks channels and bits itself.
struct Wav {
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0, bits = 0;
  std::vector<std::int16_t> samples;
};

// Every 4 characters give 3 bytes, and EVP_DecodeBlock counts the padding as data. "QQ==" yields n
// = 3, and taking off one byte for each '=' leaves the single byte "A". Empty text gives an empty
// result.
std::string decode_base64(const std::string& text) {
  std::string out(text.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  // Text that is not base64 becomes an empty string, which parse_wav then rejects for being
  // shorter than a header.
  if (n < 0) return {};
  std::size_t size = static_cast<std::size_t>(n);
  for (std::size_t i = text.size(); i > 0 && text[i - 1] == '='; --i) --size;
  out.resize(size);
  return out;
}

// Reads width bytes with the lowest first, going from the last to the first: 80 3E becomes 0x3E <<
// 8 | 0x80 = 16000. There is no bounds check, so the caller must know that at + width lies inside
// bytes.
std::uint32_t le(const std::string& bytes, std::size_t at, int width) {
  std::uint32_t value = 0;
  // Without the cast to unsigned char, a byte of 0x80 or more could be sign-extended and overwrite
  // the higher bits.
  for (int i = width - 1; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// Reads a canonical RIFF/WAVE file of PCM; nullopt when anything is off.
std::optional<Wav> parse_wav(const std::string& bytes) {
  // The size test comes first: it is what allows the reads at fixed offsets below 44 further down.
  if (bytes.size() < 44 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0) return std::nullopt;
  // The RIFF size leaves out its own 8-byte preamble, so a 1044-byte file must announce 1036.
  // Format 1 is uncompressed PCM.
  if (le(bytes, 4, 4) != bytes.size() - 8 || bytes.compare(12, 4, "fmt ") != 0 || le(bytes, 20, 2) != 1) return std::nullopt;
  Wav wav;
  wav.channels = static_cast<std::uint16_t>(le(bytes, 22, 2));
  wav.sample_rate = le(bytes, 24, 4);
  wav.bits = static_cast<std::uint16_t>(le(bytes, 34, 2));
  // The announced byte rate must agree with the other fields: 22050 Hz, mono, 16 bits gives 22050
  // x 1 x 16 / 8 = 44100.
  if (le(bytes, 28, 4) != wav.sample_rate * wav.channels * wav.bits / 8) return std::nullopt;
  // The data chunk must follow the 16-byte format chunk directly and run to the end of the file;
  // an extra chunk in between, or bytes after it, give nullopt.
  if (bytes.compare(36, 4, "data") != 0 || le(bytes, 40, 4) != bytes.size() - 44) return std::nullopt;
  // Two bytes make one signed sample, so the values mean something for 16-bit audio alone. The at
  // + 1 bound leaves out an odd last byte.
  for (std::size_t at = 44; at + 1 < bytes.size(); at += 2) wav.samples.push_back(static_cast<std::int16_t>(le(bytes, at, 2)));
  return wav;
}

double seconds_of(const Wav& wav) { return static_cast<double>(wav.samples.size()) / wav.sample_rate; }

// The peak is kept as an int because the loudest negative sample, -32768, has no positive
// counterpart in 16 bits. No samples gives 0, which counts as silence.
int loudest(const Wav& wav) {
  int peak = 0;
  for (const std::int16_t s : wav.samples) peak = std::max(peak, std::abs(static_cast<int>(s)));
  return peak;
}

// The size and digest are computed from the bytes passed in, which need not be those the host
// serves; the refusal test relies on that to announce a different pack. The speakers count is not
// derived from the pack, so the caller has to keep it in step with the pack's variants.
json entry(const std::string& id, const std::string& language, const std::string& pack, std::uint64_t speakers = 1) {
  return json{{"id", id},
              {"name", id + " (espeak-ng)"},
              {"language", language},
              {"url", "packs/" + id + ".tar"},
              {"size", pack.size()},
              {"sha256", sha256_hex(pack)},
              {"speakers", speakers},
              {"license", "GPL-3.0-or-later"},
              {"modelCard", "espeak-ng formant voice"},
              {"source", "https://github.com/espeak-ng/espeak-ng"}};
}

// Everything in the voices folder, leftovers included.
std::set<std::string> listing(const fs::path& folder) {
  std::set<std::string> names;
  // With an error code in place of exceptions, a folder that does not exist yet reads as an empty
  // set. Subfolders are named but not entered.
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    names.insert(it->path().filename().string());
  }
  return names;
}

// A copy: the catalogues looked in are often temporaries.
std::optional<json> voice_in(const json& catalog, const std::string& id) {
  for (const json& voice : catalog["voices"]) {
    if (voice["id"] == id) return voice;
  }
  return std::nullopt;
}

// The engine starts at the first call to engine(), so a test can prepare the host, the folder or
// the environment beforehand, and can reset engine_ to restart on the same data. Members are
// destroyed in reverse order, which ends the engine before its folder and its host disappear.
class EngineVoices : public ::testing::Test {
 protected:
  // The engine gets the host's address through the environment, so it has to be set before
  // engine() first starts the process.
  void SetUp() override { ::setenv("VEY_VOICE_HOST", host.base_url().c_str(), 1); }
  void TearDown() override { ::unsetenv("VEY_VOICE_HOST"); }

  json voices(json data) { return engine().request("tts_voices", std::move(data)); }
  json catalog() { return voices({{"action", "catalog"}}); }

  // Asks for the catalogue until it satisfies `match` (or the deadline passes).
  std::optional<json> catalog_until(const std::function<bool(const json&)>& match) {
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    while (std::chrono::steady_clock::now() < deadline) {
      const json reply = catalog();
      // A refused or not yet matching reply simply leads to another try; the last one seen is not
      // reported, so callers add their own message.
      if (reply["ok"] == true && match(reply["data"])) return reply["data"];
      std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
  }

  // Starts the process on first use, and again after engine_.reset(), with the same data folder
  // each time.
  EngineProcess& engine() {
    if (!engine_) engine_.emplace(dir.path());
    return *engine_;
  }
  fs::path folder() const { return dir.path() / "voices"; }

  TestVoiceHost host;
  TempDir dir;
  std::optional<EngineProcess> engine_;
};

TEST_F(EngineVoices, InstallSynthesizeAndRemove) {
  // Two variants, the plain voice and f3, to agree with the 2 speakers announced in the catalogue
  // below.
  const std::string french = espeak_pack("fr", {"", "f3"});
  const std::string english = espeak_pack("en-us", {""});
  host.serve("catalog.json", json{{"voices", {entry("fr_FR-espeak", "fr-FR", french, 2),
                                             entry("en_US-espeak", "en-US", english)}}}.dump());
  host.serve("packs/fr_FR-espeak.tar", french);
  host.serve("packs/en_US-espeak.tar", english);

  const json first = catalog();
  ASSERT_EQ(first["ok"], true) << first.dump();
  EXPECT_EQ(first["data"]["runtimeInstalled"], true);
  EXPECT_EQ(first["data"]["runtimeSize"], 0);
  std::size_t from_host = 0;
  // Built-in voices are left out of the count, since how many there are depends on the espeak-ng
  // of the machine.
  for (const json& voice : first["data"]["voices"]) from_host += voice.value("builtIn", false) ? 0 : 1;
  ASSERT_EQ(from_host, 2u);
  const auto listed = voice_in(first["data"], "fr_FR-espeak");
  ASSERT_TRUE(listed);
  EXPECT_EQ((*listed)["installed"], false);
  EXPECT_EQ((*listed)["language"], "fr-FR");
  // The size shown is that of the pack to download, as announced by the catalogue.
  EXPECT_EQ((*listed)["size"], french.size());
  EXPECT_EQ((*listed)["license"], "GPL-3.0-or-later");

  const json installed = voices({{"action", "install"}, {"voice", "fr_FR-espeak"}});
  ASSERT_EQ(installed["ok"], true) << installed.dump();
  EXPECT_EQ(installed["data"]["installed"], true);
  const json after = catalog();
  EXPECT_EQ((*voice_in(after["data"], "fr_FR-espeak"))["installed"], true);
  EXPECT_EQ((*voice_in(after["data"], "fr_FR-espeak"))["speakers"], 2);
  // A finished install must clear the progress state: status is absent, not set to some "done"
  // value.
  EXPECT_FALSE(voice_in(after["data"], "fr_FR-espeak")->contains("status"));
  EXPECT_EQ((*voice_in(after["data"], "en_US-espeak"))["installed"], false);
  EXPECT_TRUE(fs::is_regular_file(folder() / "fr_FR-espeak" / "doc" / "LICENSE"));

  // Both variants speak; a third one does not exist.
  for (int speaker : {0, 1}) {
    // Speakers are numbered from 0, so a voice with 2 of them accepts 0 and 1, and the request
    // with 2 further down is refused.
    const json spoken = voices({{"action", "synthesize"}, {"jobId", "job-" + std::to_string(speaker)},
                                {"voice", "fr_FR-espeak"}, {"speaker", speaker},
                                {"text", "Bonjour et bienvenue sur le live !"}, {"speed", 50}, {"pitch", 50}});
    ASSERT_EQ(spoken["ok"], true) << spoken.dump();
    EXPECT_EQ(spoken["data"]["cancelled"], false);
    const auto wav = parse_wav(decode_base64(spoken["data"]["audio"].get<std::string>()));
    ASSERT_TRUE(wav) << "not a WAV file";
    EXPECT_EQ(wav->channels, 1);
    EXPECT_EQ(wav->bits, 16);
    EXPECT_GE(wav->sample_rate, 16000u);
    EXPECT_GT(seconds_of(*wav), 0.5);
    // A well-formed file can still be silent; a peak above 1000 out of 32767 shows that the voice
    // really spoke.
    EXPECT_GT(loudest(*wav), 1000) << "silent audio";
  }
  EXPECT_EQ(voices({{"action", "synthesize"}, {"jobId", "job-2"}, {"voice", "fr_FR-espeak"}, {"speaker", 2},
                    {"text", "Bonjour"}})["code"], "INVALID_DATA");

  const json removed = voices({{"action", "remove"}, {"voice", "fr_FR-espeak"}});
  ASSERT_EQ(removed["ok"], true) << removed.dump();
  EXPECT_EQ((*voice_in(catalog()["data"], "fr_FR-espeak"))["installed"], false);
  // The saved catalogue is the one file allowed to stay: no voice folder, temporary file or
  // half-removed directory.
  EXPECT_EQ(listing(folder()), std::set<std::string>{".catalog.json"});
  // The request itself is valid, without speaker, speed or pitch, so the refusal comes from the
  // missing voice and not from its data.
  EXPECT_EQ(voices({{"action", "synthesize"}, {"jobId", "job-3"}, {"voice", "fr_FR-espeak"}, {"text", "Bonjour"}})["code"],
            "VOICE_NOT_INSTALLED");
}

TEST_F(EngineVoices, RefusedPacksLeaveNothingBehind) {
  const std::string good = espeak_pack("fr", {""});
  // A tar archive is made of 512-byte blocks, so 700 bytes stop 188 bytes into the second one. The
  // catalogue describes these same cut bytes, which lets the pack pass the digest check and be
  // refused as an archive.
  std::string truncated = good.substr(0, 700);
  // A manifest for the hand-made archives, so that the forbidden entry is what gets them refused
  // and not a missing description.
  const std::string manifest = json{{"format", 1}, {"engine", "espeak-ng"}, {"voice", "fr"},
                                    {"variants", json::array({json{{"variant", ""}}})}}.dump();
  // The announced field may be empty, in which case the catalogue describes the pack as served and
  // the refusal has to come from its content.
  struct Case {
    const char* id;
    std::string pack;
    std::string announced;  // the bytes the catalogue's size and digest describe
    const char* text;
  };
  // The character after each name is the tar entry type: '0' is a regular file, '1' a hard link
  // and '2' a symbolic link, the last two followed by their target. The first case announces one
  // byte more than is served, so both size and digest disagree.
  const std::vector<Case> cases = {
      {"digest", good, good + "x", "Pack de voix refusé : son contenu ne correspond pas au catalogue."},
      {"truncated", truncated, truncated, "Pack de voix refusé : l’archive est illisible ou incomplète."},
      {"dotdot", make_tar({{"voice.json", '0', manifest}, {"../escaped.txt", '0', "x"}}), {},
       "Pack de voix refusé : un fichier tente de s’écrire hors du dossier de la voix."},
      {"absolute", make_tar({{"voice.json", '0', manifest}, {(dir.path() / "escaped.txt").string(), '0', "x"}}), {},
       "Pack de voix refusé : un fichier tente de s’écrire hors du dossier de la voix."},
      {"symlink", make_tar({{"voice.json", '0', manifest}, {"data", '2', "", "/etc"}}), {},
       "Pack de voix refusé : les liens et les fichiers spéciaux ne sont pas acceptés."},
      {"hardlink", make_tar({{"voice.json", '0', manifest}, {"data", '1', "", "/etc/passwd"}}), {},
       "Pack de voix refusé : les liens et les fichiers spéciaux ne sont pas acceptés."},
      {"no-manifest", make_tar({{"README", '0', "hello"}}), {}, "Pack de voix refusé : sa description est invalide."},
  };
  json list = json::array();
  for (const auto& c : cases) {
    list.push_back(entry(c.id, "fr-FR", c.announced.empty() ? c.pack : c.announced));
    host.serve(std::string("packs/") + c.id + ".tar", c.pack);
  }
  host.serve("catalog.json", json{{"voices", list}}.dump());
  ASSERT_EQ(catalog()["ok"], true);

  // All cases run on the same engine, so a refusal must also leave it able to treat the next pack
  // normally.
  for (const auto& c : cases) {
    const json reply = voices({{"action", "install"}, {"voice", c.id}});
    EXPECT_EQ(reply["ok"], false) << c.id;
    EXPECT_EQ(reply["code"], "PACK_REFUSED") << c.id;
    EXPECT_EQ(reply["error"], c.text) << c.id;
    // Checked after each case, so that a leftover is blamed on the pack that caused it. A file
    // that climbed from a voice's folder into this one would show here too.
    EXPECT_EQ(listing(folder()), std::set<std::string>{".catalog.json"}) << c.id;
    const auto shown = voice_in(catalog()["data"], c.id);
    ASSERT_TRUE(shown) << c.id;
    EXPECT_EQ((*shown)["installed"], false) << c.id;
    // Unlike a cancelled install, a refused one stays visible in the catalogue, with the same text
    // as the reply.
    EXPECT_EQ((*shown)["status"], "error") << c.id;
    EXPECT_EQ((*shown)["error"], c.text) << c.id;
  }
  EXPECT_FALSE(fs::exists(folder().parent_path() / "escaped.txt"));
  EXPECT_FALSE(fs::exists(dir.path() / "escaped.txt"));
}

// Only the voices espeak-ng speaks on its own, as the catalogue shows them.
std::map<std::string, json> built_in_voices(const json& catalog) {
  std::map<std::string, json> out;
  for (const json& voice : catalog["voices"]) {
    // Keyed by language: if two built-in voices shared one, emplace would keep the first and the
    // map would be smaller than the list.
    if (voice.value("builtIn", false)) out.emplace(voice["language"].get<std::string>(), voice);
  }
  return out;
}

TEST_F(EngineVoices, CatalogueFailuresLeaveTheBuiltInVoices) {
  // Nothing served yet (the host answers 404), then an answer that is not a
  // catalogue: either way the system's own voices are there, and nothing else.
  for (const bool garbage : {false, true}) {
    if (garbage) {
      // The next catalog() starts a fresh engine, so the second round cannot be answered from what
      // the first one held in memory.
      engine_.reset();
      host.serve("catalog.json", "<html>not json</html>");
    }
    const json reply = catalog();
    ASSERT_EQ(reply["ok"], true) << reply.dump();
    const auto built_in = built_in_voices(reply["data"]);
    // Equal sizes prove two things at once: no voice from the host slipped in, and each built-in
    // voice has a language of its own.
    EXPECT_EQ(built_in.size(), reply["data"]["voices"].size()) << reply.dump();
    ASSERT_TRUE(built_in.contains("fr-FR")) << reply.dump();
    EXPECT_EQ(built_in.at("fr-FR")["installed"], true);
    // Nothing has announced this voice, so it is unknown, which is a different answer from a
    // failed download.
    EXPECT_EQ(voices({{"action", "install"}, {"voice", "fr_FR-espeak"}})["code"], "VOICE_UNKNOWN");
  }
}

TEST(EngineBuiltInVoices, SpeakWithoutAVoiceHostAndStayPut) {
  // An address the engine refuses: no voice host at all.
  ::setenv("VEY_VOICE_HOST", "ftp://voices.invalid/", 1);
  TempDir dir;
  // The variable is needed just while the process starts; it is removed right after so that later
  // tests do not inherit it.
  EngineProcess engine(dir.path());
  ::unsetenv("VEY_VOICE_HOST");
  const json reply = engine.request("tts_voices", {{"action", "catalog"}});
  ASSERT_EQ(reply["ok"], true) << reply.dump();
  EXPECT_EQ(reply["data"]["runtimeInstalled"], true);
  const auto built_in = built_in_voices(reply["data"]);
  for (const char* language : {"fr-FR", "en-US", "de-DE", "es-ES", "it-IT", "pt-BR"}) {
    ASSERT_TRUE(built_in.contains(language)) << language << " " << reply.dump();
    EXPECT_EQ(built_in.at(language)["installed"], true) << language;
    // Size 0 means that there is nothing to download.
    EXPECT_EQ(built_in.at(language)["size"], 0) << language;
  }
  const json french = built_in.at("fr-FR");
  const std::string id = french["id"];

  // The number of speakers is taken from the catalogue, so each variant it announces must really
  // produce sound.
  for (int speaker = 0; speaker < french["speakers"].get<int>(); ++speaker) {
    const json spoken = engine.request("tts_voices", {{"action", "synthesize"}, {"jobId", "b-" + std::to_string(speaker)},
                                                      {"voice", id}, {"speaker", speaker}, {"text", "Bonjour à tous !"}});
    ASSERT_EQ(spoken["ok"], true) << spoken.dump();
    const auto wav = parse_wav(decode_base64(spoken["data"]["audio"].get<std::string>()));
    ASSERT_TRUE(wav) << "not a WAV file";
    EXPECT_GT(loudest(*wav), 1000) << "silent audio";
  }
  // Removing is refused with a code of its own, while installing succeeds because the voice is
  // already there. Neither changes the catalogue or creates a folder for it.
  const json removed = engine.request("tts_voices", {{"action", "remove"}, {"voice", id}});
  EXPECT_EQ(removed["code"], "VOICE_BUILT_IN") << removed.dump();
  EXPECT_EQ(engine.request("tts_voices", {{"action", "install"}, {"voice", id}})["data"]["installed"], true);
  EXPECT_EQ(built_in_voices(engine.request("tts_voices", {{"action", "catalog"}})["data"]).at("fr-FR")["installed"], true);
  EXPECT_FALSE(fs::exists(dir.path() / "voices" / id));
}

TEST_F(EngineVoices, DownloadShowsProgressServesOtherRequestsAndCancelsCleanly) {
  // The 200,000 bytes of filler make the pack far larger than the 4096 bytes the host lets
  // through, so the download is sure to be unfinished when it stalls.
  const std::string pack = espeak_pack("fr", {""}, std::string(200'000, 'v'));
  // The one-element list is spelled json::array because braces around a single json value can be
  // taken for the value itself.
  host.serve("catalog.json", json{{"voices", json::array({entry("fr_FR-espeak", "fr-FR", pack)})}}.dump());
  host.serve("packs/fr_FR-espeak.tar", pack, 4096);
  ASSERT_EQ(catalog()["ok"], true);

  // Sent without waiting: the reply comes when the install ends, and this test has to act before
  // that. The returned number finds the reply later.
  const std::uint64_t install = engine().send_request("tts_voices", {{"action", "install"}, {"voice", "fr_FR-espeak"}, {"jobId", "dl-1"}});
  const auto moving = catalog_until([&](const json& c) {
    const auto v = voice_in(c, "fr_FR-espeak");
    // Waits for exactly 4096 bytes, the point where the host holds back, so the following requests
    // meet a download that is truly under way.
    return v && v->value("status", "") == "downloading" && (*v)["downloaded"] == 4096;
  });
  ASSERT_TRUE(moving) << "the catalogue never showed the download's progress";
  EXPECT_EQ((*voice_in(*moving, "fr_FR-espeak"))["total"], pack.size());
  // The engine keeps serving while the download hangs.
  EXPECT_EQ(engine().request("snapshot")["ok"], true);
  // A second install is not joined to the running one, and a removal does not stop it; both are
  // refused until it ends.
  EXPECT_EQ(voices({{"action", "install"}, {"voice", "fr_FR-espeak"}})["code"], "VOICE_BUSY");
  EXPECT_EQ(voices({{"action", "remove"}, {"voice", "fr_FR-espeak"}})["code"], "VOICE_BUSY");

  const json cancelled = voices({{"action", "cancel"}, {"jobId", "dl-1"}});
  EXPECT_EQ(cancelled["data"]["cancelled"], true);
  const json answer = engine().wait_reply(install);
  // A cancelled install is a normal outcome, not an error: ok is true, and the data says that
  // nothing was installed.
  ASSERT_EQ(answer["ok"], true) << answer.dump();
  EXPECT_EQ(answer["data"]["cancelled"], true);
  EXPECT_EQ(answer["data"]["installed"], false);
  EXPECT_EQ(listing(folder()), std::set<std::string>{".catalog.json"});
  const auto after = voice_in(catalog()["data"], "fr_FR-espeak");
  EXPECT_EQ((*after)["installed"], false);
  // A cancellation leaves no trace in the catalogue, neither progress nor error, so the voice can
  // be installed again.
  EXPECT_FALSE(after->contains("status"));

  // The same download, let through, installs.
  host.release();
  // The host no longer holds anything back, so this blocking request can finish. It also shows
  // that the cancelled job left no lock on the voice.
  const json again = voices({{"action", "install"}, {"voice", "fr_FR-espeak"}});
  EXPECT_EQ(again["data"]["installed"], true) << again.dump();
}

TEST_F(EngineVoices, CancelAnswersAtOnceAndTheJobAnswersCancelled) {
  const std::string pack = espeak_pack("fr", {""});
  host.serve("catalog.json", json{{"voices", json::array({entry("fr_FR-espeak", "fr-FR", pack)})}}.dump());
  host.serve("packs/fr_FR-espeak.tar", pack);
  ASSERT_EQ(catalog()["ok"], true);
  ASSERT_EQ(voices({{"action", "install"}, {"voice", "fr_FR-espeak"}})["ok"], true);

  // Seven copies of 43 bytes make 301 bytes. A long text at the slowest speed keeps the first job
  // busy while the next requests arrive.
  std::string long_text;
  while (long_text.size() < 290) long_text += "Merci pour le follow et bienvenue à toi ! ";
  auto speak = [&](const std::string& job) {
    return engine().send_request("tts_voices", {{"action", "synthesize"}, {"jobId", job}, {"voice", "fr_FR-espeak"},
                                                {"text", long_text}, {"speed", 0}});
  };
  // The order matters: the first job occupies the voice, so the other two wait behind it, and the
  // third is still queued when its cancel arrives.
  const std::uint64_t running = speak("long-1");
  const std::uint64_t kept = speak("long-2");
  const std::uint64_t waiting = speak("long-3");
  const json stop_running = voices({{"action", "cancel"}, {"jobId", "long-1"}});
  const json stop_waiting = voices({{"action", "cancel"}, {"jobId", "long-3"}});
  ASSERT_EQ(stop_running["ok"], true);
  // The third had not started: it is taken out of the queue.
  EXPECT_EQ(stop_waiting["data"]["cancelled"], true);
  EXPECT_EQ(engine().wait_reply(waiting)["data"], json({{"cancelled", true}}));
  // The first was running (or, on a very slow run, already done): a job the
  // cancel found always answers cancelled, without audio.
  const json first = engine().wait_reply(running);
  // The two replies must agree whichever way the race went: either the cancel found the job and no
  // audio is sent, or the job was already done and the cancel reports false.
  EXPECT_EQ(first["data"]["cancelled"], stop_running["data"]["cancelled"]);
  if (first["data"]["cancelled"] == true) EXPECT_FALSE(first["data"].contains("audio"));
  // The one in between was not touched.
  const json second = engine().wait_reply(kept);
  EXPECT_EQ(second["data"]["cancelled"], false);
  // The job between the two cancelled ones must come out complete, with audio that can be read.
  EXPECT_TRUE(parse_wav(decode_base64(second["data"]["audio"].get<std::string>())));
  // Cancelling what is not there is no failure.
  EXPECT_EQ(voices({{"action", "cancel"}, {"jobId", "nothing"}})["data"]["cancelled"], false);
}

TEST_F(EngineVoices, TextIsSpokenAsPlainWordsAndBadRequestsAreRefused) {
  const std::string pack = espeak_pack("fr", {""});
  host.serve("catalog.json", json{{"voices", json::array({entry("fr_FR-espeak", "fr-FR", pack)})}}.dump());
  host.serve("packs/fr_FR-espeak.tar", pack);
  ASSERT_EQ(catalog()["ok"], true);
  ASSERT_EQ(voices({{"action", "install"}, {"voice", "fr_FR-espeak"}})["ok"], true);
  // Gives -1 when the request is refused or the audio cannot be read, so a failure breaks the
  // lower bounds below and cannot pass for a short message.
  auto seconds = [&](const std::string& text) -> double {
    const json reply = voices({{"action", "synthesize"}, {"jobId", "t"}, {"voice", "fr_FR-espeak"}, {"text", text}});
    const auto wav = reply["ok"] == true ? parse_wav(decode_base64(reply["data"]["audio"].get<std::string>())) : std::nullopt;
    return wav ? seconds_of(*wav) : -1.0;
  };
  // A megabyte of text is cut to a short message, not read for an hour.
  std::string huge;
  while (huge.size() < (1u << 20)) huge += "bla\x01\x1b[31m ";
  // The repeated piece also carries a control character and a terminal colour sequence, which must
  // not make the request fail.
  const double cut = seconds(huge);
  EXPECT_GT(cut, 1.0);
  EXPECT_LT(cut, 60.0);
  // SSML is not obeyed: a 20-second break written in a message adds no 20 s.
  const double markup = seconds(R"(<speak>salut<break time="20s"/>salut</speak>)");
  // The lower bound matters as well: the words around the markup have to be spoken, not dropped
  // along with it.
  EXPECT_GT(markup, 0.2);
  EXPECT_LT(markup, 10.0);

  // The synthesis requests each spoil one member of an otherwise valid request, so the code can be
  // traced to it. The text made of control characters and blanks is refused because nothing is
  // left to speak. The identifiers with slashes or dots must not be able to name a path outside
  // the voices folder.
  const std::vector<std::pair<json, const char*>> refused = {
      {{{"action", "synthesize"}, {"voice", "fr_FR-espeak"}, {"text", "x"}}, "INVALID_DATA"},                    // no job id
      {{{"action", "synthesize"}, {"jobId", "a/b"}, {"voice", "fr_FR-espeak"}, {"text", "x"}}, "INVALID_DATA"},
      {{{"action", "synthesize"}, {"jobId", "j"}, {"voice", "../fr_FR-espeak"}, {"text", "x"}}, "INVALID_DATA"},
      {{{"action", "synthesize"}, {"jobId", "j"}, {"voice", "fr_FR-espeak"}, {"text", 5}}, "INVALID_DATA"},
      {{{"action", "synthesize"}, {"jobId", "j"}, {"voice", "fr_FR-espeak"}, {"text", "\x01\t\x7f "}}, "INVALID_DATA"},
      {{{"action", "synthesize"}, {"jobId", "j"}, {"voice", "fr_FR-espeak"}, {"text", "x"}, {"speed", "fast"}}, "INVALID_DATA"},
      {{{"action", "synthesize"}, {"jobId", "j"}, {"voice", "fr_FR-espeak"}, {"text", "x"}, {"speaker", -1}}, "INVALID_DATA"},
      {{{"action", "install"}, {"voice", ".."}}, "INVALID_DATA"},
      {{{"action", "remove"}, {"voice", "a/b"}}, "INVALID_DATA"},
      {{{"action", "cancel"}}, "INVALID_DATA"},
      {{{"action", "download"}}, "INVALID_DATA"},
      {json::object(), "INVALID_DATA"},
  };
  for (const auto& [data, code] : refused) {
    const json reply = voices(data);
    EXPECT_EQ(reply["ok"], false) << data.dump();
    EXPECT_EQ(reply["code"], code) << data.dump();
  }
}

}  // namespace
}  // namespace vey::test

namespace vey::test {
namespace {

TEST_F(EngineVoices, InstalledVoicesWorkOfflineAndLeftoversAreSwept) {
  const std::string pack = espeak_pack("fr", {""});
  host.serve("catalog.json", json{{"voices", json::array({entry("fr_FR-espeak", "fr-FR", pack)})}}.dump());
  host.serve("packs/fr_FR-espeak.tar", pack);
  ASSERT_EQ(catalog()["ok"], true);
  ASSERT_EQ(voices({{"action", "install"}, {"voice", "fr_FR-espeak"}})["ok"], true);
  // Ends the engine before the leftovers are planted; the next call to engine() starts one that
  // finds them already in the folder.
  engine_.reset();

  // What an engine ended in the middle of an install or a removal leaves.
  fs::create_directories(folder() / ".partial-Ab12Cd" / "doc");
  // The three names stand for the stages that can be interrupted: a pack half unpacked, a pack
  // half downloaded and a voice half removed.
  std::ofstream(folder() / ".partial-Ab12Cd" / "voice.json") << "{}";
  std::ofstream(folder() / ".download-Xy34Zw") << "half a pack";
  fs::create_directories(folder() / ".removed-Qr56St");

  // The host is gone: the saved catalogue and the installed voice still serve.
  ::setenv("VEY_VOICE_HOST", ("http://127.0.0.1:" + std::to_string(free_loopback_port()) + "/voices/").c_str(), 1);
  // This call starts the new engine, which reads the address set just above, where nothing
  // listens.
  const json offline = catalog();
  ASSERT_EQ(offline["ok"], true) << offline.dump();
  EXPECT_EQ((*voice_in(offline["data"], "fr_FR-espeak"))["installed"], true);
  // By the time the first catalogue is answered the leftovers are gone, while the saved catalogue
  // and the installed voice are kept.
  EXPECT_EQ(listing(folder()), (std::set<std::string>{".catalog.json", "fr_FR-espeak"}));
  const json spoken = voices({{"action", "synthesize"}, {"jobId", "offline"}, {"voice", "fr_FR-espeak"}, {"text", "Salut"}});
  EXPECT_EQ(spoken["data"]["cancelled"], false) << spoken.dump();
}

TEST_F(EngineVoices, ShutdownEndsARunningDownloadWithoutLeftovers) {
  const std::string pack = espeak_pack("fr", {""}, std::string(100'000, 'v'));
  host.serve("catalog.json", json{{"voices", json::array({entry("fr_FR-espeak", "fr-FR", pack)})}}.dump());
  // The host sends 1024 bytes and then holds the rest, and this test never releases it.
  host.serve("packs/fr_FR-espeak.tar", pack, 1024);
  ASSERT_EQ(catalog()["ok"], true);
  const std::uint64_t install = engine().send_request("tts_voices", {{"action", "install"}, {"voice", "fr_FR-espeak"}});
  // Until the download has begun the member may be absent and reads as 0, so the wait goes on.
  // Shutting down earlier could miss the case under test.
  ASSERT_TRUE(catalog_until([](const json& c) { return voice_in(c, "fr_FR-espeak")->value("downloaded", 0) == 1024; }));

  // The host never lets the download finish: the engine must not wait for it.
  EXPECT_EQ(engine().request("shutdown")["ok"], true);
  // The pending install still gets its answer during the shutdown, so a caller waiting on it is
  // not left hanging.
  EXPECT_EQ(engine().wait_reply(install)["data"]["cancelled"], true);
  // An exit code of 0 tells an orderly end from a crash or a forced stop.
  EXPECT_EQ(engine().wait_exit(), 0);
  // Read after the process has exited, when nothing can still be writing to or clearing the
  // folder.
  EXPECT_EQ(listing(folder()), std::set<std::string>{".catalog.json"});
}

}  // namespace
}  // namespace vey::test
