/*
 * Answers the studio's requests about voices: listing, installing, removing, speaking and
 * cancelling. handle picks the method; quick results are returned directly, while slow work
 * returns nullopt and is answered later through `reply_` with the request's id, from the fetch,
 * install or speech thread. `mutex_` guards the state these threads share with the callers
 * (catalogue, running jobs, speech queue, errors), and `reply_` is called with it released. The
 * private helpers that read this state expect their caller to hold it. Whether a downloaded voice
 * is installed is read from disk each time, not remembered.
 */
#include "tts/voice_service.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fcntl.h>
#include <regex>
#include <set>
#include <unistd.h>

#include <openssl/evp.h>

#include "atomic_file.h"
#include "tts/http_fetch.h"
#include "tts/speech.h"
#include "tts/voice_texts.h"

#ifndef VEY_DEFAULT_VOICE_URL
#define VEY_DEFAULT_VOICE_URL ""
#endif

namespace vey::tts {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// In the voices folder, names that cannot be voice ids (they start with a
// dot): the saved catalogue and the temporary files of installs and removals.
constexpr const char* kSavedCatalog = ".catalog.json";
constexpr const char* kEntryFile = "catalog-entry.json";  // the catalogue entry a voice was installed from
constexpr const char* kDownloadPrefix = ".download-";
constexpr const char* kPartialPrefix = ".partial-";
constexpr const char* kRemovedPrefix = ".removed-";

Refusal refusal(const char* code, std::string_view text) { return Refusal{code, std::string(text)}; }
Answer refused(const char* code, std::string_view text) { return std::unexpected(refusal(code, text)); }

// At least one character is required, so an empty id cannot match an install that was started
// without one.
bool valid_job_id(const json& value) {
  static const std::regex kJob("[A-Za-z0-9-]{1,64}");
  return value.is_string() && std::regex_match(value.get_ref<const std::string&>(), kJob);
}

// A studio setting from 0 to 100: absent means 50.
std::optional<int> level(const json& data, const char* key) {
  const json* value = member(data, key);
  if (!value) return 50;
  if (!value->is_number()) return std::nullopt;
  const double number = value->get<double>();
  if (!std::isfinite(number)) return std::nullopt;
  // Clamped before the conversion, so a huge number cannot overflow the int: 140 gives 100, -3
  // gives 0 and 49.5 rounds to 50.
  return static_cast<int>(std::lround(std::clamp(number, 0.0, 100.0)));
}

// A missing or broken file is not an error: scan_installed then lists the voice with what its
// manifest tells.
std::optional<CatalogEntry> read_entry_file(const fs::path& folder) {
  std::error_code ec;
  if (!fs::is_regular_file(folder / kEntryFile, ec)) return std::nullopt;
  const LoadedFile file = load_json_file(folder / kEntryFile, 1u << 20);
  if (!file.value) return std::nullopt;
  return parse_catalog_entry(*file.value);
}

// The voices espeak-ng brings with the system, for the languages the studio
// offers: each is ready at once, with its own voice and a higher one.
struct BuiltInVoice {
  const char* language;  // the studio's tag
  const char* espeak;    // espeak-ng's voice name
};
constexpr BuiltInVoice kBuiltInVoices[] = {
    {"bg-BG", "bg"}, {"cs-CZ", "cs"}, {"da-DK", "da"}, {"de-DE", "de"}, {"en-GB", "en"},    {"en-US", "en-us"},
    {"es-ES", "es"}, {"es-MX", "es-419"}, {"fi-FI", "fi"}, {"fr-FR", "fr"}, {"hu-HU", "hu"}, {"it-IT", "it"},
    {"nl-NL", "nl"}, {"no-NO", "nb"}, {"pl-PL", "pl"}, {"pt-BR", "pt-br"}, {"ro-RO", "ro"}, {"ru-RU", "ru"},
    {"sv-SE", "sv"},
};
// Ids of the built-in voices: the prefix and the language. Reserved: a
// pack of the voice host with such an id is never listed nor installed.
constexpr std::string_view kBuiltInPrefix = "espeak-ng.";

// Such ids also pass valid_voice_id, so this test has to come before an id is used as a folder
// name.
bool built_in_id(std::string_view id) { return id.starts_with(kBuiltInPrefix); }

// Needs an id that starts with the prefix: "espeak-ng.fr-FR" gives the language "fr-FR". Address,
// size and checksum keep their defaults, as nothing is downloaded.
CatalogEntry built_in_entry(const std::string& id) {
  CatalogEntry entry;
  entry.id = id;
  entry.language = id.substr(kBuiltInPrefix.size());
  entry.name = "eSpeak NG (" + entry.language + ")";
  entry.license = "GPL-3.0-or-later";
  entry.model_card = "espeak-ng";
  entry.source = "espeak-ng";
  return entry;
}

struct InstalledVoice {
  CatalogEntry entry;
  std::size_t speakers = 1;
};

// The voices on disk: folders named by a valid id that hold a usable manifest.
std::map<std::string, InstalledVoice> scan_installed(const fs::path& folder) {
  std::map<std::string, InstalledVoice> out;
  std::error_code ec;
  // A voices folder that does not exist yet sets `ec` and gives an empty map. An error part way
  // through ends the scan with what was found so far.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::error_code type_ec;
    // is_directory follows links, so links need a test of their own.
    if (!valid_voice_id(name) || built_in_id(name) || !it->is_directory(type_ec) || it->is_symlink(type_ec)) continue;
    const auto manifest = read_manifest(it->path());
    if (!manifest) continue;
    InstalledVoice voice;
    // The saved entry counts only when its id matches the folder. Otherwise the voice would be
    // listed under an id that usable_manifest and remove could not find on disk.
    if (auto entry = read_entry_file(it->path()); entry && entry->id == name) {
      voice.entry = std::move(*entry);
    } else {
      voice.entry.id = name;
      voice.entry.name = name;
      voice.entry.language = manifest->espeak_voice;
    }
    // Counted from the manifest, because a speaker number is an index into its variants; the
    // catalogue's own count is used only for voices not installed.
    voice.speakers = manifest->variants.size();
    out.emplace(name, std::move(voice));
  }
  return out;
}

// The pack's address and checksum are left out: the page asks for an install by id alone.
json voice_json(const CatalogEntry& entry, bool installed, std::uint64_t speakers) {
  return json{{"id", entry.id},
              {"name", entry.name},
              {"language", entry.language},
              {"installed", installed},
              {"speakers", speakers},
              {"size", entry.size},
              {"license", entry.license},
              {"modelCard", entry.model_card},
              {"source", entry.source}};
}

// Removes a temporary file or folder when the install does not keep it.
struct Cleanup {
  fs::path path;
  ~Cleanup() {
    if (path.empty()) return;
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

}  // namespace

std::string configured_voice_host() {
  // A variable that is set but empty counts as unset.
  if (const char* value = std::getenv(kVoiceHostVariable); value && *value) return value;
  return VEY_DEFAULT_VOICE_URL;
}

// Shared by `install_` and the install thread. The two atomics are used by that thread without
// `mutex_` while the catalogue reads the progress and cancel sets the flag; the other fields are
// filled in before the thread starts and not changed afterwards.
struct VoiceService::InstallJob {
  std::uint64_t request_id = 0;
  std::string job_id;  // optional, for "cancel"
  CatalogEntry entry;
  std::string url;
  std::atomic<std::uint64_t> downloaded{0};
  std::atomic<bool> cancelled{false};
};

// `cancelled` is passed into the synthesis itself, so the job has to live until that call returns;
// run_speech holds its own pointer for this.
struct VoiceService::SpeechJob {
  std::uint64_t request_id = 0;
  std::string job_id;
  SpeechRequest request;
  std::atomic<bool> cancelled{false};
};

VoiceService::VoiceService(VoiceServiceOptions options, ReplySink reply)
    : options_(std::move(options)), reply_(std::move(reply)), host_(parse_voice_host(options_.host_url)) {}

// Threads are told to stop under the lock but joined without it, as each needs the lock to finish.
// Jobs still queued are answered here; a running speech, install or fetch is answered by its own
// thread before the join returns. `reply_` must therefore stay callable until the destructor ends.
VoiceService::~VoiceService() {
  std::vector<std::shared_ptr<SpeechJob>> waiting;
  std::vector<std::uint64_t> catalog_waiters;
  {
    std::lock_guard lock(mutex_);
    // Set under the lock, so the speech thread cannot test its wait condition just before the
    // change and then sleep through the notification.
    stopping_ = true;
    if (install_) install_->cancelled = true;
    if (speaking_) speaking_->cancelled = true;
    waiting.assign(speech_queue_.begin(), speech_queue_.end());
    speech_queue_.clear();
  }
  speech_ready_.notify_all();
  for (const auto& job : waiting) reply_(job->request_id, json{{"cancelled", true}});
  for (std::thread* thread : {&fetch_thread_, &install_thread_, &speech_thread_}) {
    if (thread->joinable()) thread->join();
  }
}

// nullopt means the answer comes later through `reply_`, possibly before this call has returned.
// `data` is needed only during the call: what a job uses later is copied into it.
std::optional<Answer> VoiceService::handle(std::uint64_t request_id, const json& data) {
  const json* action = member(data, "action");
  if (!action || !action->is_string()) return refused("INVALID_DATA", texts::kErrAction);
  const std::string& name = action->get_ref<const std::string&>();
  if (name == "catalog") return catalog(request_id);
  if (name == "install") return install(request_id, data);
  if (name == "remove") return remove(data);
  if (name == "synthesize") return synthesize(request_id, data);
  if (name == "cancel") return cancel(data);
  return refused("INVALID_DATA", texts::kErrAction);
}

// ---------------------------------------------------------------- catalogue

void VoiceService::sweep_leftovers() {
  // What a crash in the middle of an install or a removal left behind.
  std::error_code ec;
  for (fs::directory_iterator it(options_.folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with(kDownloadPrefix) || name.starts_with(kPartialPrefix) || name.starts_with(kRemovedPrefix)) {
      std::error_code removed;
      fs::remove_all(it->path(), removed);
    }
  }
}

// Runs once, before the first install of this service, so the sweep cannot delete a temporary file
// that is in use. The flag is set first: a saved catalogue that cannot be read is not tried again.
void VoiceService::load_saved_catalog() {
  if (started_) return;
  started_ = true;
  sweep_leftovers();
  // The last catalogue fetched: the library still shows with no connection.
  const LoadedFile saved = load_json_file(options_.folder / kSavedCatalog, kMaxCatalogBytes);
  if (saved.value) {
    // Passed through parse_catalog as text, so the saved file meets the same rules as a fresh
    // download.
    if (auto entries = parse_catalog(dump_json(*saved.value))) remote_ = std::move(*entries);
  }
}

// The first result is kept for the life of the service; a runtime added or removed later is not
// noticed.
bool VoiceService::runtime_installed() {
  if (!runtime_) runtime_ = speech_runtime_available() ? 1 : 0;
  return *runtime_ == 1;
}

const std::map<std::string, VoiceManifest>& VoiceService::built_in() {
  if (!built_in_) {
    // Filled in before the probing, so that finding no voices is remembered too and is not tried
    // again on each request.
    built_in_.emplace();
    if (runtime_installed()) {
      for (const BuiltInVoice& voice : kBuiltInVoices) {
        if (!speech_voice_available(voice.espeak)) continue;
        VoiceManifest manifest;
        manifest.espeak_voice = voice.espeak;
        // Two speakers: 0 is the voice's own, 1 the higher "f2".
        manifest.variants = {VoiceVariant{}, VoiceVariant{.variant = "f2"}};
        built_in_->emplace(std::string(kBuiltInPrefix) + voice.language, std::move(manifest));
      }
    }
  }
  return *built_in_;
}

bool VoiceService::has_usable_voices() { return !built_in().empty() || !scan_installed(options_.folder).empty(); }

// `id` must have passed valid_voice_id, since it becomes part of a path. A voice from a pack is
// read from disk on each call, so it can speak as soon as its install ends and no longer once it
// is removed.
std::optional<VoiceManifest> VoiceService::usable_manifest(const std::string& id) {
  if (built_in_id(id)) {
    const auto& voices = built_in();
    const auto found = voices.find(id);
    if (found == voices.end()) return std::nullopt;
    return found->second;
  }
  return read_manifest(options_.folder / id);
}

json VoiceService::catalog_json() {
  const auto installed = scan_installed(options_.folder);
  json voices = json::array();
  std::set<std::string> listed;
  auto add = [&](const CatalogEntry& entry) {
    const auto found = installed.find(entry.id);
    const bool is_installed = found != installed.end();
    json voice = voice_json(entry, is_installed, is_installed ? found->second.speakers : entry.speakers);
    // A running download goes before an old error. The lock held by the caller keeps `install_` in
    // place while its fields are read.
    if (install_ && install_->entry.id == entry.id) {
      voice["status"] = "downloading";
      voice["downloaded"] = install_->downloaded.load();
      voice["total"] = install_->entry.size;
    } else if (const auto error = install_errors_.find(entry.id); error != install_errors_.end()) {
      voice["status"] = "error";
      voice["error"] = error->second;
    }
    voices.push_back(std::move(voice));
    listed.insert(entry.id);
  };
  if (remote_) {
    for (const auto& entry : *remote_) {
      if (!built_in_id(entry.id)) add(entry);
    }
  }
  // Installed voices the host no longer lists stay usable and removable.
  for (const auto& [id, voice] : installed) {
    // `listed` holds what the host's list has already added, so an installed voice that is also in
    // it appears once.
    if (!listed.contains(id)) add(voice.entry);
  }
  // The system's own voices come last: a voice the streamer downloaded is the
  // one their language picks first.
  for (const auto& [id, manifest] : built_in()) {
    json voice = voice_json(built_in_entry(id), true, manifest.variants.size());
    voice["builtIn"] = true;
    voices.push_back(std::move(voice));
  }
  // espeak-ng comes with the system, so nothing is downloaded for it.
  return json{{"runtimeInstalled", runtime_installed()}, {"runtimeSize", 0}, {"voices", std::move(voices)}};
}

std::optional<Answer> VoiceService::catalog(std::uint64_t request_id) {
  std::lock_guard lock(mutex_);
  // Without a host the saved catalogue is not loaded either: only voices on disk and built-in ones
  // are listed.
  if (!host_) {
    // Without a voice host nothing can be downloaded, but what is here speaks.
    if (has_usable_voices()) return catalog_json();
    return refused("VOICE_HOST", texts::kErrHost);
  }
  load_saved_catalog();
  // While a pack downloads, the page asks several times a second for its
  // progress: it gets the catalogue as known, at once.
  if (Clock::now() < next_fetch_ || install_ || stopping_) {
    // The failure of the last fetch is repeated only when there is nothing to show; otherwise the
    // list goes out without it.
    if (fetch_failure_ && !remote_ && !has_usable_voices()) return std::unexpected(*fetch_failure_);
    return catalog_json();
  }
  // Requests that arrive during a fetch join the same list: three of them cause one download and
  // get three replies.
  catalog_waiters_.push_back(request_id);
  if (!fetching_) {
    fetching_ = true;
    // A std::thread must be joined before it is replaced. Doing so under the lock does not block
    // run_fetch, which takes `mutex_` for the last time where it clears `fetching_`; at most its
    // last replies are waited for.
    if (fetch_thread_.joinable()) fetch_thread_.join();  // it has ended: it cleared `fetching_`
    fetch_thread_ = std::thread([this] { run_fetch(); });
  }
  return std::nullopt;
}

void VoiceService::run_fetch() {
  std::string body;
  FetchOptions fetch;
  fetch.max_bytes = kMaxCatalogBytes;
  fetch.time_limit = options_.catalog_limit;
  fetch.allow_plain_http = host_->plain_http;
  // The way the destructor ends a fetch: once `stopping_` is set, the next progress call returns
  // false.
  fetch.progress = [this](std::uint64_t, std::uint64_t) {
    std::lock_guard lock(mutex_);
    return !stopping_;
  };
  const auto fetched = http_get(catalog_url(*host_), fetch, [&body](std::string_view chunk) {
    body.append(chunk);
    return true;
  });
  std::optional<std::vector<CatalogEntry>> entries;
  // `entries` stays empty both when the download fails and when its text is no catalogue;
  // `fetched` tells the two apart below.
  if (fetched) entries = parse_catalog(body);

  std::vector<std::uint64_t> waiters;
  Answer answer;
  {
    std::lock_guard lock(mutex_);
    if (entries) {
      // Entries whose pack address we would not follow are left out.
      std::erase_if(*entries, [this](const CatalogEntry& e) { return !resolve_pack_url(*host_, e.url); });
      json saved = json::array();
      for (const auto& entry : *entries) saved.push_back(catalog_entry_json(entry));
      std::error_code ec;
      // Saving is a convenience for the next start. If the folder or the file cannot be written,
      // the list in memory is used all the same.
      fs::create_directories(options_.folder, ec);
      (void)write_file_atomic(options_.folder / kSavedCatalog, dump_json(json{{"voices", std::move(saved)}}));
      // Replaced only on success, so a failed fetch leaves the previous list in use.
      remote_ = std::move(*entries);
      fetch_failure_.reset();
      next_fetch_ = Clock::now() + options_.catalog_max_age;
    } else {
      fetch_failure_ = fetched ? refusal("CATALOG_INVALID", texts::kErrCatalogInvalid)
                               : refusal("CATALOG_UNREACHABLE", texts::kErrCatalogUnreachable);
      // A failure sets a waiting time of its own, so repeated requests do not turn into repeated
      // connections.
      next_fetch_ = Clock::now() + options_.catalog_retry;
    }
    // A failed fetch still shows what is known (the saved catalogue, the
    // installed voices); only with nothing at all is it an error.
    if (!remote_ && fetch_failure_ && !has_usable_voices()) {
      answer = std::unexpected(*fetch_failure_);
    } else {
      answer = catalog_json();
    }
    // Taking the waiters and clearing `fetching_` under one lock leaves no gap: a request is
    // either answered by this fetch or starts the next one.
    waiters.swap(catalog_waiters_);
    fetching_ = false;
  }
  for (const std::uint64_t id : waiters) reply_(id, answer);
}

// ---------------------------------------------------------------- install and remove

std::optional<Answer> VoiceService::install(std::uint64_t request_id, const json& data) {
  const json* voice = member(data, "voice");
  if (!voice || !voice->is_string() || !valid_voice_id(voice->get_ref<const std::string&>())) {
    return refused("INVALID_DATA", texts::kErrVoiceId);
  }
  const json* job_id = member(data, "jobId");
  if (job_id && !valid_job_id(*job_id)) return refused("INVALID_DATA", texts::kErrJobId);
  const std::string& id = voice->get_ref<const std::string&>();

  std::lock_guard lock(mutex_);
  // Settled before the host is looked at, so a built-in voice is reported as installed even with
  // no host configured.
  if (built_in_id(id)) {
    if (built_in().contains(id)) return json{{"voice", id}, {"installed", true}, {"cancelled", false}};
    return refused("VOICE_UNKNOWN", texts::kErrVoiceUnknown);
  }
  if (!host_) return refused("VOICE_HOST", texts::kErrHost);
  load_saved_catalog();
  // One install at a time, whatever the voice: asking again for the one being downloaded is
  // refused as well.
  if (install_) return refused("VOICE_BUSY", texts::kErrInstallRunning);
  // A usable manifest on disk is enough. The catalogue entry is not compared, so a changed pack is
  // fetched only after the voice has been removed.
  if (read_manifest(options_.folder / id)) return json{{"voice", id}, {"installed", true}, {"cancelled", false}};
  const CatalogEntry* entry = nullptr;
  if (remote_) {
    for (const auto& candidate : *remote_) {
      // Points into `remote_`, which a fetch may replace, so the lock is held until the entry has
      // been copied into the job. With two entries of the same id the last one wins.
      if (candidate.id == id) entry = &candidate;
    }
  }
  if (!entry) return refused("VOICE_UNKNOWN", texts::kErrVoiceUnknown);
  // Resolved again although run_fetch filters its entries: a list loaded from the saved file has
  // not been checked against the present host.
  const auto url = resolve_pack_url(*host_, entry->url);
  if (!url) return refused("VOICE_UNKNOWN", texts::kErrVoiceUnknown);

  auto job = std::make_shared<InstallJob>();
  job->request_id = request_id;
  job->job_id = job_id ? job_id->get<std::string>() : std::string();
  job->entry = *entry;
  job->url = *url;
  // A new attempt clears the old error, so the page shows the download and not the last failure.
  install_errors_.erase(id);
  install_ = job;
  // The finished thread may still be sending its reply, but run_install does not take `mutex_`
  // again after clearing `install_`, so joining under the lock does not block it.
  if (install_thread_.joinable()) install_thread_.join();  // it has ended: it cleared `install_`
  install_thread_ = std::thread([this, job] { run_install(job); });
  return std::nullopt;
}

// The job ends and its error is recorded under one lock, so the catalogue goes from "downloading"
// straight to its result. A cancelled install is an answer, not an error, and leaves no message on
// the voice. The reply comes last: a catalogue asked for after it shows the new state.
void VoiceService::run_install(std::shared_ptr<InstallJob> job) {
  const Answer answer = install_pack(*job);
  {
    std::lock_guard lock(mutex_);
    install_.reset();
    if (!answer) install_errors_[job->entry.id] = answer.error().text;
  }
  reply_(job->request_id, answer);
}

// Runs on the install thread without `mutex_`, except briefly in the progress check. Each return
// before the final rename leaves the voice uninstalled, and the two Cleanup objects remove the
// temporary file and folder.
Answer VoiceService::install_pack(InstallJob& job) {
  const Answer cancelled = json{{"voice", job.entry.id}, {"installed", false}, {"cancelled", true}};
  const auto write_failed = [] { return refused("INSTALL_FAILED", texts::kErrInstallWrite); };
  std::error_code ec;
  fs::create_directories(options_.folder, ec);

  // 1. Download beside the voices (same file system, so the final rename is
  //    atomic), hashing as the bytes arrive.
  std::string download_name = (options_.folder / (std::string(kDownloadPrefix) + "XXXXXX")).string();
  // mkostemp writes the chosen name back into `download_name`, which is why the string is built
  // first and read again later.
  const int fd = ::mkostemp(download_name.data(), O_CLOEXEC);
  if (fd < 0) return write_failed();
  Cleanup download{download_name};
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> digest(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!digest || EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr) != 1) {
    ::close(fd);
    return refused("INSTALL_FAILED", texts::kErrInstallWrite);
  }
  bool disk_error = false;
  FetchOptions fetch;
  fetch.max_bytes = job.entry.size;  // more than announced is already a mismatch
  fetch.time_limit = options_.download_limit;
  fetch.allow_plain_http = host_->plain_http;
  // Covers both ways to stop, a cancel request and the destructor, and is reached even while no
  // data arrives in the callback below, if the fetch still reports progress.
  fetch.progress = [this, &job](std::uint64_t, std::uint64_t) {
    std::lock_guard lock(mutex_);
    return !job.cancelled && !stopping_;
  };
  const auto fetched = http_get(job.url, fetch, [&](std::string_view chunk) {
    if (job.cancelled) return false;
    EVP_DigestUpdate(digest.get(), chunk.data(), chunk.size());
    std::size_t written = 0;
    while (written < chunk.size()) {
      const ssize_t n = ::write(fd, chunk.data() + written, chunk.size() - written);
      if (n < 0 && errno == EINTR) continue;
      // Returning false ends the transfer, which alone would look like a failed download;
      // `disk_error` keeps the real cause.
      if (n <= 0) {
        disk_error = true;
        return false;
      }
      written += static_cast<std::size_t>(n);
    }
    job.downloaded += chunk.size();
    return true;
  });
  ::close(fd);
  // Cancel and disk errors are looked at before `fetched`, since either of them may be what made
  // the transfer fail.
  if (job.cancelled) return cancelled;
  if (disk_error) return write_failed();
  if (!fetched) {
    switch (fetched.error()) {
      case FetchError::TooLarge: return refused("PACK_REFUSED", texts::kErrPackMismatch);
      case FetchError::TimedOut: return refused("DOWNLOAD_FAILED", texts::kErrDownloadTimeout);
      case FetchError::Cancelled: return cancelled;
      case FetchError::Network: return refused("DOWNLOAD_FAILED", texts::kErrDownload);
    }
  }
  unsigned char hash[EVP_MAX_MD_SIZE];
  unsigned int hash_size = 0;
  EVP_DigestFinal_ex(digest.get(), hash, &hash_size);
  std::string hex;
  static constexpr char kHex[] = "0123456789abcdef";
  for (unsigned int i = 0; i < hash_size; ++i) {
    // High half first: the byte 0xa7 becomes "a7". SHA-256 gives 32 bytes, hence 64 lower-case
    // digits, the form in which the catalogue states them.
    hex.push_back(kHex[hash[i] >> 4]);
    hex.push_back(kHex[hash[i] & 15]);
  }
  // Too many bytes are stopped by `max_bytes` during the transfer; this catches too few, and
  // content that differs at the right length.
  if (job.downloaded != job.entry.size || hex != job.entry.sha256) {
    return refused("PACK_REFUSED", texts::kErrPackMismatch);
  }

  // 2. Unpack into a fresh folder of our own, checked whole before it takes
  //    the voice's name: a voice folder is either complete or absent.
  std::string partial_name = (options_.folder / (std::string(kPartialPrefix) + "XXXXXX")).string();
  // Creates the empty folder that unpack_pack requires.
  if (!::mkdtemp(partial_name.data())) return write_failed();
  Cleanup partial{partial_name};
  if (const auto unpacked = unpack_pack(download_name, partial_name); !unpacked) {
    switch (unpacked.error()) {
      case PackError::Escape: return refused("PACK_REFUSED", texts::kErrPackEscape);
      case PackError::Link: return refused("PACK_REFUSED", texts::kErrPackLink);
      case PackError::Manifest: return refused("PACK_REFUSED", texts::kErrPackManifest);
      case PackError::Corrupt: return refused("PACK_REFUSED", texts::kErrPackCorrupt);
      case PackError::Write: return write_failed();
    }
  }
  // unpack_pack knows nothing of manifests, so an archive without a usable one is found out here,
  // before it can become a voice.
  if (!read_manifest(partial_name)) return refused("PACK_REFUSED", texts::kErrPackManifest);
  // Written after the unpacking, which needs an empty folder. scan_installed reads it later for
  // the name and licence, even when the host no longer lists the voice.
  if (!write_file_atomic(fs::path(partial_name) / kEntryFile, dump_json(catalog_entry_json(job.entry)))) {
    return write_failed();
  }
  // The last point at which a cancel counts: after the rename the voice is in place and is
  // answered as installed.
  if (job.cancelled) return cancelled;
  const fs::path target = options_.folder / job.entry.id;
  // rename replaces an empty folder but fails on one with content. A folder of this id without a
  // usable manifest therefore blocks the install until remove has taken it away.
  if (::rename(partial_name.c_str(), target.c_str()) != 0) return write_failed();
  partial.path.clear();
  // Syncing the parent folder makes the new name itself last through a power cut. The voice is
  // usable without it, so a failure is not reported.
  const int dir = ::open(options_.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return json{{"voice", job.entry.id}, {"installed", true}, {"cancelled", false}};
}

Answer VoiceService::remove(const json& data) {
  const json* voice = member(data, "voice");
  if (!voice || !voice->is_string() || !valid_voice_id(voice->get_ref<const std::string&>())) {
    return refused("INVALID_DATA", texts::kErrVoiceId);
  }
  const std::string& id = voice->get_ref<const std::string&>();
  if (built_in_id(id)) return refused("VOICE_BUILT_IN", texts::kErrBuiltIn);
  // Held to the end, deletion included, so no install or synthesis can look up the voice while it
  // is half gone.
  std::lock_guard lock(mutex_);
  if (install_ && install_->entry.id == id) return refused("VOICE_BUSY", texts::kErrVoiceInstalling);
  // Done before looking at the disk, so removing a voice that failed to install clears its error
  // even though the answer is "removed": false.
  install_errors_.erase(id);
  const fs::path folder = options_.folder / id;
  std::error_code ec;
  // symlink_status does not follow links: a link with a voice's name is left alone and counts as
  // not removed, just like a missing folder.
  if (!fs::is_directory(fs::symlink_status(folder, ec))) return json{{"voice", id}, {"removed", false}};
  // Moved aside first, so a removal cut short never leaves half a voice
  // that still looks installed.
  std::string aside = (options_.folder / (std::string(kRemovedPrefix) + "XXXXXX")).string();
  // The new folder is empty, so the rename below may replace it; this gives a free name without a
  // race.
  if (!::mkdtemp(aside.data())) return refused("REMOVE_FAILED", texts::kErrRemove);
  if (::rename(folder.c_str(), aside.c_str()) != 0) {
    ::rmdir(aside.c_str());
    return refused("REMOVE_FAILED", texts::kErrRemove);
  }
  // The voice is already gone from the list, so an error here is ignored; what remains is swept at
  // a later start.
  fs::remove_all(aside, ec);
  return json{{"voice", id}, {"removed", true}};
}

// ---------------------------------------------------------------- synthesis

std::optional<Answer> VoiceService::synthesize(std::uint64_t request_id, const json& data) {
  const json* job_id = member(data, "jobId");
  if (!job_id || !valid_job_id(*job_id)) return refused("INVALID_DATA", texts::kErrJobId);
  const json* voice = member(data, "voice");
  if (!voice || !voice->is_string() || !valid_voice_id(voice->get_ref<const std::string&>())) {
    return refused("INVALID_DATA", texts::kErrVoiceId);
  }
  const json* text = member(data, "text");
  if (!text || !text->is_string()) return refused("INVALID_DATA", texts::kErrTextEmpty);
  const auto speed = level(data, "speed");
  const auto pitch = level(data, "pitch");
  if (!speed || !pitch) return refused("INVALID_DATA", texts::kErrSpeedPitch);
  std::uint64_t speaker = 0;
  if (const json* given = member(data, "speaker")) {
    const auto index = as_unsigned(*given);
    if (!index) return refused("INVALID_DATA", texts::kErrSpeaker);
    speaker = *index;
  }
  // Cleaned before the lock is taken. Text that has nothing left to speak is refused just like
  // text that was not given.
  std::string spoken = clean_text(text->get_ref<const std::string&>());
  if (spoken.empty()) return refused("INVALID_DATA", texts::kErrTextEmpty);

  std::lock_guard lock(mutex_);
  // The destructor has already emptied the queue, so a job added now would not be answered.
  if (stopping_) return json{{"cancelled", true}};
  const auto manifest = usable_manifest(voice->get_ref<const std::string&>());
  if (!manifest) return refused("VOICE_NOT_INSTALLED", texts::kErrNotInstalled);
  // Speakers count from 0: a built-in voice with two variants takes 0 and 1, and 2 is refused.
  if (speaker >= manifest->variants.size()) return refused("INVALID_DATA", texts::kErrSpeaker);
  const std::string& id = job_id->get_ref<const std::string&>();
  // cancel finds jobs by this id, so it must be unique among the running and waiting speech jobs.
  // Once a job has ended its id may be used again.
  const bool taken = (speaking_ && speaking_->job_id == id) ||
                     std::any_of(speech_queue_.begin(), speech_queue_.end(), [&](const auto& j) { return j->job_id == id; });
  if (taken) return refused("INVALID_DATA", texts::kErrJobExists);
  // Only waiting jobs count, so with a limit of 3 there can be three in the queue and a fourth
  // being spoken.
  if (speech_queue_.size() >= options_.max_waiting_syntheses) return refused("VOICE_BUSY", texts::kErrTooManyJobs);

  auto job = std::make_shared<SpeechJob>();
  job->request_id = request_id;
  job->job_id = id;
  job->request = SpeechRequest{*manifest, static_cast<std::size_t>(speaker), std::move(spoken), *speed, *pitch};
  speech_queue_.push_back(std::move(job));
  // Started with the first job and then kept until the destructor, unlike the fetch and install
  // threads, which run once per task.
  if (!speech_thread_.joinable()) speech_thread_ = std::thread([this] { run_speech(); });
  speech_ready_.notify_one();
  return std::nullopt;
}

// Speaks one job at a time, in the order they were accepted.
void VoiceService::run_speech() {
  for (;;) {
    std::shared_ptr<SpeechJob> job;
    {
      std::unique_lock lock(mutex_);
      speech_ready_.wait(lock, [this] { return stopping_ || !speech_queue_.empty(); });
      if (stopping_) return;  // the destructor answers what still waits
      job = speech_queue_.front();
      speech_queue_.pop_front();
      // Set under the same lock as the removal from the queue, so cancel finds the job in one
      // place or the other at any moment.
      speaking_ = job;
    }
    // Done without the lock, so that other requests, above all a cancel of this very job, can go
    // on meanwhile.
    const auto pcm = tts::synthesize(job->request, job->cancelled);
    bool cancelled = false;
    {
      std::lock_guard lock(mutex_);
      speaking_.reset();
      // A cancel that found the job running is obeyed even when the audio
      // was ready just before: its answer said so.
      cancelled = job->cancelled;
    }
    Answer answer;
    // Tested before the result, so a cancelled job is reported as such even if the synthesis also
    // failed.
    if (cancelled) {
      answer = json{{"cancelled", true}};
    } else if (pcm) {
      answer = json{{"audio", base64(wav_file(*pcm))}, {"cancelled", false}};
    } else if (pcm.error() == SpeechError::Cancelled) {
      answer = json{{"cancelled", true}};
    } else if (pcm.error() == SpeechError::RuntimeMissing) {
      answer = refused("RUNTIME_MISSING", texts::kErrRuntimeMissing);
    } else {
      answer = refused("SYNTHESIS_FAILED", texts::kErrSynthesis);
    }
    reply_(job->request_id, answer);
  }
}

// A running job is only flagged, and its own thread sends its reply; a waiting one is taken out of
// the queue and answered here. The result is true when something was found, so an unknown or
// finished id gives false and no error.
Answer VoiceService::cancel(const json& data) {
  const json* job_id = member(data, "jobId");
  if (!job_id || !valid_job_id(*job_id)) return refused("INVALID_DATA", texts::kErrJobId);
  const std::string& id = job_id->get_ref<const std::string&>();
  std::shared_ptr<SpeechJob> dequeued;
  bool found = false;
  {
    std::lock_guard lock(mutex_);
    if (speaking_ && speaking_->job_id == id) {
      speaking_->cancelled = true;
      found = true;
    }
    // Not an else: install ids are not compared with speech ids, so one id may belong to both, and
    // then both are cancelled.
    if (install_ && !install_->job_id.empty() && install_->job_id == id) {
      install_->cancelled = true;
      found = true;
    }
    const auto queued = std::find_if(speech_queue_.begin(), speech_queue_.end(), [&](const auto& j) { return j->job_id == id; });
    if (queued != speech_queue_.end()) {
      // The pointer is kept because erasing drops the queue's own, and the reply has to wait until
      // the lock is released.
      dequeued = *queued;
      speech_queue_.erase(queued);
      found = true;
    }
  }
  // A job that had not started is answered here and now.
  if (dequeued) reply_(dequeued->request_id, json{{"cancelled", true}});
  return json{{"cancelled", found}};
}

}  // namespace vey::tts
