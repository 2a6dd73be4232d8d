#pragma once
// The interactions of real lives on their way to the points server. Each is
// committed to a SQLite file in the engine's folder before anything else
// happens to it, and leaves the file only once the server has confirmed it:
// while the server is unreachable they wait, across restarts of either
// side, and they are delivered in order. The server keeps, per queue, the
// last sequence number it applied, so a batch sent again after a lost reply
// is applied once.
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <chrono>

#include "feed.h"
#include "viewers/points_api.h"

struct sqlite3;

namespace vey::viewers {

inline constexpr const char* kQueueFile = "points-queue.db";

// What the sender needs to reach the server; a change takes effect at the
// next batch.
struct LinkConfig {
  bool enabled = false;  // the "use_api" setting
  std::string base_url;
  std::filesystem::path config_dir;  // where the key file is read from, at each attempt
};

// The state of the link, for the snapshot's "api" service.
struct LinkReport {
  enum class Kind { Idle, Connected, Unreachable, NoKey, KeyRefused } kind = Kind::Idle;
  std::string streamer;   // for NoKey
  std::uint64_t waiting = 0;  // interactions still in the queue
  bool operator==(const LinkReport&) const = default;
};

struct QueueTimings {
  std::chrono::milliseconds first_retry{500};
  std::chrono::milliseconds longest_retry{10'000};
  std::size_t batch = 500;
};

class EventQueue {
 public:
  // Starts the sender; the file is opened now when it exists, else at the
  // first interaction. Throws std::runtime_error when it cannot be opened.
  EventQueue(const std::filesystem::path& file, QueueTimings timings,
             std::function<void(const LinkReport&)> on_report);
  ~EventQueue();  // stops the sender; what is queued stays in the file
  EventQueue(const EventQueue&) = delete;
  EventQueue& operator=(const EventQueue&) = delete;

  void configure(LinkConfig config);

  // Queues one interaction of a live of `streamer`; false when it could not
  // be written (the caller says so in the log). Viewer-count frames and
  // events without a user name are not interactions and are skipped.
  bool push(const std::string& streamer, const FeedEvent& event);

  // A new attempt at once (after a reply of the server proved it back).
  void wake();

  std::uint64_t waiting();

 private:
  void open();  // with mutex_ held; throws when the file cannot be opened
  void run();
  enum class Attempt { Delivered, Nothing, Failed };
  // One delivery attempt of the oldest batch.
  Attempt deliver_once(const LinkConfig& config);
  void report(LinkReport next);

  std::filesystem::path file_;
  QueueTimings timings_;
  std::function<void(const LinkReport&)> on_report_;
  std::mutex mutex_;  // guards db_ use, config_, stop_, woken_ and last_
  std::condition_variable wake_;
  sqlite3* db_ = nullptr;
  std::string source_;
  LinkConfig config_;
  bool stop_ = false;
  bool woken_ = false;
  LinkReport last_;
  std::thread sender_;
};

}  // namespace vey::viewers
