#pragma once
// The engine's local voices ("tts_voices"): the voice host's catalogue, the
// installed packs in the voices folder, and synthesis to WAV.
//
// The engine serves requests one at a time on its main thread, and an
// install or a synthesis may take a while: those run on the service's own
// threads and answer their request themselves through the reply sink when
// they end, so "catalog" (with the download's progress) and every other
// request are served meanwhile. A catalogue fetch is treated the same way.
// Every job ends well within the shell's 600 s for "tts_voices".
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "json_util.h"
#include "protocol.h"
#include "tts/voice_catalog.h"
#include "tts/voice_pack.h"

namespace vey::tts {

using Answer = std::expected<json, Refusal>;
using ReplySink = std::function<void(std::uint64_t request_id, const Answer& answer)>;

// Environment variable that points the engine at another voice host. Only
// the tests set it (a loopback host); the studio never does.
inline constexpr const char* kVoiceHostVariable = "VEY_VOICE_HOST";

// The voice host: the environment variable when set, else the build setting.
std::string configured_voice_host();

struct VoiceServiceOptions {
  std::filesystem::path folder;  // one sub-folder per installed voice
  std::string host_url;          // base address of the voice host
  std::chrono::seconds catalog_max_age{300};
  std::chrono::seconds catalog_retry{30};   // after a failed fetch
  std::chrono::seconds catalog_limit{30};   // one catalogue download
  std::chrono::seconds download_limit{540};  // one pack download
  std::size_t max_waiting_syntheses = 8;
};

class VoiceService {
 public:
  VoiceService(VoiceServiceOptions options, ReplySink reply);
  // Cancels every job and waits for its thread; waiting requests are
  // answered as cancelled.
  ~VoiceService();
  VoiceService(const VoiceService&) = delete;
  VoiceService& operator=(const VoiceService&) = delete;

  // Serves one request: its answer, or nullopt when a job will answer it
  // later through the reply sink.
  std::optional<Answer> handle(std::uint64_t request_id, const json& data);

 private:
  struct InstallJob;
  struct SpeechJob;

  std::optional<Answer> catalog(std::uint64_t request_id);
  std::optional<Answer> install(std::uint64_t request_id, const json& data);
  Answer remove(const json& data);
  std::optional<Answer> synthesize(std::uint64_t request_id, const json& data);
  Answer cancel(const json& data);

  // Called with the lock held.
  json catalog_json();
  bool runtime_installed();
  // The voices espeak-ng speaks on its own, by id: usable with no download.
  const std::map<std::string, VoiceManifest>& built_in();
  // The voices the studio can speak with right now (built-in or installed).
  bool has_usable_voices();
  std::optional<VoiceManifest> usable_manifest(const std::string& id);
  void load_saved_catalog();
  void sweep_leftovers();

  void run_fetch();
  void run_install(std::shared_ptr<InstallJob> job);
  Answer install_pack(InstallJob& job);
  void run_speech();

  VoiceServiceOptions options_;
  ReplySink reply_;
  std::optional<VoiceHost> host_;

  std::mutex mutex_;
  bool stopping_ = false;
  bool started_ = false;  // leftovers swept, saved catalogue read
  std::optional<int> runtime_;  // espeak-ng present (1) or not (0), once known
  std::optional<std::map<std::string, VoiceManifest>> built_in_;  // once known

  // Catalogue of the host.
  std::optional<std::vector<CatalogEntry>> remote_;
  std::chrono::steady_clock::time_point next_fetch_{};
  std::optional<Refusal> fetch_failure_;  // why the last fetch failed, while nothing else is known
  bool fetching_ = false;
  std::vector<std::uint64_t> catalog_waiters_;
  std::thread fetch_thread_;

  // One install at a time.
  std::shared_ptr<InstallJob> install_;
  std::map<std::string, std::string> install_errors_;  // voice id -> text of its last failed install
  std::thread install_thread_;

  // Syntheses, one after the other.
  std::deque<std::shared_ptr<SpeechJob>> speech_queue_;
  std::shared_ptr<SpeechJob> speaking_;
  std::condition_variable speech_ready_;
  std::thread speech_thread_;
};

}  // namespace vey::tts
