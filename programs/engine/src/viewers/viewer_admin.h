#pragma once
// The viewer tools' operation "viewer_admin" (VIEWERS.md) and the link to
// the points server, including the queue of live interactions.
//
// A credit or a merge changes balances streamers reward their community
// with, so each is written to "viewer-operations.json" before it is sent and
// leaves the file only once the server's answer fixes its outcome: a crash
// of the engine, of the server or of the link leaves a pending entry, which
// the tool resumes with the same operation id (the server applies an id at
// most once).
//
// Requests run on the service's own threads, so that a slow server never
// holds up the engine's other requests; each answers itself through the
// reply sink.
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

#include "feed.h"
#include "json_util.h"
#include "protocol.h"
#include "viewers/event_queue.h"
#include "viewers/points_api.h"

namespace vey::viewers {

inline constexpr const char* kOperationsFile = "viewer-operations.json";
inline constexpr const char* kBackupFolder = "viewer-merges";

using Answer = std::expected<json, Refusal>;
using ReplySink = std::function<void(std::uint64_t request_id, const Answer& answer)>;

// The settings a request is served with, copied when it arrives.
struct ViewerSettings {
  bool use_api = true;
  std::string api_url;
  std::string username;  // the signed-in streamer
};

struct PendingCredit {
  std::string operation_id, viewer, amount, streamer, account_id;
};

struct PendingMerge {
  std::string plan_id, final_username, streamer, preserve_id;
  std::string first_id, second_id, first_version, second_version;
};

// Amount check of a credit: the amount as sent (decimal text, no spaces),
// against the current balance. The refusal text, or nothing.
std::optional<std::string_view> amount_refusal(const json& amount, std::string_view balance);

class ViewerService {
 public:
  ViewerService(std::filesystem::path config_dir, ReplySink reply, std::function<void()> on_link_change,
                QueueTimings queue_timings = {});
  // Waits for the requests being served (each ends within the HTTP time
  // limit); requests still waiting are answered as interrupted.
  ~ViewerService();
  ViewerService(const ViewerService&) = delete;
  ViewerService& operator=(const ViewerService&) = delete;

  // Takes one "viewer_admin" request; its answer comes through the sink.
  void handle(std::uint64_t request_id, const json& data, const ViewerSettings& settings);

  // Follows the settings (called on every snapshot-visible change).
  void configure(const ViewerSettings& settings);

  // Queues one interaction of a real live (never of a rehearsal).
  bool push_event(const std::string& streamer, const FeedEvent& event);

  // The "api" service of the snapshot while "use_api" is on, for the
  // signed-in streamer: status and text.
  std::pair<std::string, std::string> link_state(const std::string& streamer);

 private:
  struct Job {
    std::uint64_t id;
    json data;
    ViewerSettings settings;
  };
  struct Plan {
    std::string streamer;
    std::string ids[2], versions[2], names[2];
  };

  void work();
  Answer serve(const json& data, const ViewerSettings& settings);

  json op_context(const ViewerSettings& settings);
  json op_search(const json& data, const ViewerSettings& settings);
  json op_preview(const json& data, const ViewerSettings& settings);
  json op_merge(const json& data, const ViewerSettings& settings, bool retry);
  json op_credit(const json& data, const ViewerSettings& settings);
  json op_retry(const json& data, const ViewerSettings& settings);
  json op_cancel(const json& data, const ViewerSettings& settings);
  json op_backups();
  json op_download_backup(const json& data, const ViewerSettings& settings);

  json send_credit(const PendingCredit& credit, const ViewerSettings& settings);
  json send_merge(const PendingMerge& merge, const ViewerSettings& settings);
  std::optional<std::string> store_backup(const std::string& streamer, const std::string& backup_id,
                                          const ViewerSettings& settings);

  // The envelope: ok with its result, or the error; pending lists always.
  json ok(json result, std::vector<std::string> warnings = {});
  json refused(std::string_view error, bool blocked = false);

  std::optional<ApiTarget> target_for(const std::string& streamer, const ViewerSettings& settings,
                                      std::string& refusal);
  ApiResponse call(const ApiTarget& target, const std::string& method, const std::string& path,
                   const std::optional<json>& body = std::nullopt);
  void note_link(long status);

  // Called with mutex_ held.
  bool save_pending();
  void load_pending();

  std::filesystem::path config_dir_;
  ReplySink reply_;
  std::function<void()> on_link_change_;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> jobs_;
  bool stop_ = false;
  std::vector<PendingCredit> credits_;
  std::vector<PendingMerge> merges_;
  std::map<std::string, Plan> plans_;
  std::deque<std::string> plan_order_;
  LinkReport link_;
  std::unique_ptr<EventQueue> queue_;
  std::vector<std::thread> workers_;
};

}  // namespace vey::viewers
