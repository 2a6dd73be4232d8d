#include "viewers/event_queue.h"

#include <sqlite3.h>

#include <random>
#include <stdexcept>
#include <vector>

#include "atomic_file.h"
#include "urls.h"

namespace vey::viewers {

namespace {

void exec(sqlite3* db, const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    const std::string text = message ? message : "sqlite error";
    sqlite3_free(message);
    throw std::runtime_error(text);
  }
}

struct Stmt {
  sqlite3_stmt* s = nullptr;
  Stmt(sqlite3* db, const char* sql) {
    if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(db));
  }
  ~Stmt() { sqlite3_finalize(s); }
  Stmt(const Stmt&) = delete;
};

std::string random_source() {
  std::random_device device;
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out = "engine-";
  for (int i = 0; i < 24; ++i) out.push_back(kDigits[device() % 16]);
  return out;
}

std::optional<json> event_json(const FeedEvent& event) {
  if (event.user.username.empty()) return std::nullopt;
  json out{{"viewer_username", event.user.username}};
  // The server keys viewers by it: a user name can pass to someone else.
  if (!event.user.user_id.empty()) out["tiktok_user_id"] = event.user.user_id;
  switch (event.kind) {
    case FeedKind::Chat: out["kind"] = "comment"; break;
    case FeedKind::Like:
      out["kind"] = "like";
      out["count"] = std::to_string(event.count);
      break;
    case FeedKind::Gift:
      out["kind"] = "gift";
      // The coins of the whole gift: its value times its repeat.
      out["coins"] = std::to_string(event.coins * event.count);
      break;
    case FeedKind::Follow: out["kind"] = "follow"; break;
    case FeedKind::Share: out["kind"] = "share"; break;
    case FeedKind::Join: out["kind"] = "join"; break;
    case FeedKind::Interaction:
    case FeedKind::Viewers:
    case FeedKind::Live: return std::nullopt;
  }
  return out;
}

}  // namespace

EventQueue::EventQueue(const std::filesystem::path& file, QueueTimings timings,
                       std::function<void(const LinkReport&)> on_report)
    : file_(file), timings_(timings), on_report_(std::move(on_report)) {
  // The file is made by the first interaction of a live; one left by an
  // earlier run is opened now, so that what waits in it goes out.
  std::error_code ec;
  if (std::filesystem::exists(std::filesystem::symlink_status(file_, ec))) open();
  sender_ = std::thread([this] { run(); });
}

void EventQueue::open() {
  if (db_) return;
  // A link in place of the queue (or of its journal) is set aside, never followed.
  set_aside_link(file_);
  for (const char* side : {"-wal", "-shm", "-journal"}) set_aside_link(file_.string() + side);
  if (sqlite3_open_v2(file_.c_str(), &db_,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_NOFOLLOW,
                      nullptr) != SQLITE_OK) {
    const std::string message = db_ ? sqlite3_errmsg(db_) : "cannot open";
    sqlite3_close(db_);
    db_ = nullptr;
    throw std::runtime_error(message);
  }
  sqlite3_busy_timeout(db_, 5'000);
  // Closing writes nothing: the engine's folder stays as it was when
  // "shutdown" was answered. The next run opens the log as it is.
  sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  try {
    // WAL with NORMAL: a commit survives the engine being killed at any
    // point; only a power cut may lose the last interactions.
    exec(db_,
         "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;"
         "CREATE TABLE IF NOT EXISTS meta(name TEXT PRIMARY KEY, value TEXT NOT NULL) WITHOUT ROWID;"
         "CREATE TABLE IF NOT EXISTS queue(seq INTEGER PRIMARY KEY AUTOINCREMENT, streamer TEXT NOT NULL, "
         "event TEXT NOT NULL);");
    {
      Stmt read(db_, "SELECT value FROM meta WHERE name = 'source'");
      if (sqlite3_step(read.s) == SQLITE_ROW) {
        source_ = reinterpret_cast<const char*>(sqlite3_column_text(read.s, 0));
      }
    }
    if (source_.empty()) {
      // One source per engine folder, for good: the server's duplicate check
      // keys on it together with the sequence numbers.
      source_ = random_source();
      Stmt write(db_, "INSERT INTO meta(name, value) VALUES('source', ?1)");
      sqlite3_bind_text(write.s, 1, source_.c_str(), -1, SQLITE_TRANSIENT);
      if (sqlite3_step(write.s) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db_));
    }
  } catch (...) {
    sqlite3_close(db_);
    db_ = nullptr;
    throw;
  }
}

EventQueue::~EventQueue() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  sender_.join();
  if (db_) sqlite3_close(db_);
}

void EventQueue::configure(LinkConfig config) {
  {
    std::lock_guard lock(mutex_);
    if (config.enabled == config_.enabled && config.base_url == config_.base_url &&
        config.config_dir == config_.config_dir) {
      return;
    }
    config_ = std::move(config);
    woken_ = true;
  }
  wake_.notify_all();
}

bool EventQueue::push(const std::string& streamer, const FeedEvent& event) {
  const auto body = event_json(event);
  if (!body || streamer.empty()) return true;
  try {
    std::lock_guard lock(mutex_);
    open();
    Stmt insert(db_, "INSERT INTO queue(streamer, event) VALUES(?1, ?2)");
    const std::string text = dump_json(*body);
    sqlite3_bind_text(insert.s, 1, streamer.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert.s, 2, text.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(insert.s) != SQLITE_DONE) return false;
    woken_ = true;
  } catch (const std::exception&) {
    return false;
  }
  wake_.notify_all();
  return true;
}

void EventQueue::wake() {
  {
    std::lock_guard lock(mutex_);
    woken_ = true;
  }
  wake_.notify_all();
}

std::uint64_t EventQueue::waiting() {
  std::lock_guard lock(mutex_);
  if (!db_) return 0;
  Stmt count(db_, "SELECT count(*) FROM queue");
  return sqlite3_step(count.s) == SQLITE_ROW ? static_cast<std::uint64_t>(sqlite3_column_int64(count.s, 0)) : 0;
}

void EventQueue::report(LinkReport next) {
  {
    std::lock_guard lock(mutex_);
    if (next == last_) return;
    last_ = next;
  }
  if (on_report_) on_report_(next);
}

void EventQueue::run() {
  auto delay = timings_.first_retry;
  for (;;) {
    LinkConfig config;
    {
      std::unique_lock lock(mutex_);
      if (stop_) return;
      config = config_;
      woken_ = false;
    }
    bool delivered = false;
    bool failed = false;
    if (config.enabled) {
      try {
        const Attempt attempt = deliver_once(config);
        delivered = attempt == Attempt::Delivered;
        failed = attempt == Attempt::Failed;
      } catch (const std::exception&) {
        failed = true;
      }
    }
    if (delivered) {
      delay = timings_.first_retry;
      continue;  // more may be waiting
    }
    std::unique_lock lock(mutex_);
    if (failed) {
      // Back off while the server is away; a push does not cut the wait short.
      wake_.wait_for(lock, delay, [this] { return stop_; });
      delay = std::min(delay * 2, timings_.longest_retry);
    } else {
      delay = timings_.first_retry;
      wake_.wait(lock, [this] { return stop_ || woken_; });
    }
  }
}

EventQueue::Attempt EventQueue::deliver_once(const LinkConfig& config) {
  std::string streamer;
  std::vector<std::pair<std::int64_t, json>> batch;
  std::uint64_t waiting_now = 0;
  {
    std::lock_guard lock(mutex_);
    if (!db_) return Attempt::Nothing;
    Stmt head(db_, "SELECT seq, streamer, event FROM queue ORDER BY seq LIMIT ?1");
    sqlite3_bind_int64(head.s, 1, static_cast<sqlite3_int64>(timings_.batch));
    while (sqlite3_step(head.s) == SQLITE_ROW) {
      const std::string who = reinterpret_cast<const char*>(sqlite3_column_text(head.s, 1));
      if (streamer.empty()) streamer = who;
      if (who != streamer) break;  // one streamer per batch, in queue order
      json event = json::parse(reinterpret_cast<const char*>(sqlite3_column_text(head.s, 2)), nullptr, false);
      if (!event.is_object()) event = json{{"kind", "join"}, {"viewer_username", "?"}};
      batch.emplace_back(sqlite3_column_int64(head.s, 0), std::move(event));
    }
    Stmt count(db_, "SELECT count(*) FROM queue");
    if (sqlite3_step(count.s) == SQLITE_ROW) waiting_now = static_cast<std::uint64_t>(sqlite3_column_int64(count.s, 0));
  }
  if (batch.empty()) {
    if (last_.kind != LinkReport::Kind::Idle && last_.waiting != 0) {
      LinkReport next = last_;
      next.waiting = 0;
      report(next);
    }
    return Attempt::Nothing;
  }
  const ApiKeys keys = load_api_keys(config.config_dir);
  const auto key = keys.keys.find(streamer);
  if (key == keys.keys.end()) {
    // Said by the snapshot's link state, which looks at the key file itself.
    return Attempt::Failed;
  }
  json events = json::array();
  for (auto& [seq, event] : batch) {
    event["seq"] = std::to_string(seq);
    events.push_back(event);
  }
  const ApiResponse response = api_call({config.base_url, key->second, keys.ca_file}, "POST",
                                        "/v1/streamers/" + percent_encode(streamer) + "/events",
                                        json{{"source", source_}, {"events", std::move(events)}});
  if (response.status == 401) {
    report({LinkReport::Kind::KeyRefused, streamer, waiting_now});
    return Attempt::Failed;
  }
  std::int64_t through = 0;
  if (response.status == 200) {
    const json* accepted = member(response.body, "accepted_through");
    if (accepted && accepted->is_string()) through = std::stoll(accepted->get<std::string>());
  } else if (response.status == 400 || response.status == 413) {
    // The server will never take this batch as it is: keeping it would stop
    // every later interaction behind it.
    through = batch.back().first;
  } else {
    report({LinkReport::Kind::Unreachable, "", waiting_now});
    return Attempt::Failed;
  }
  std::uint64_t left = 0;
  {
    std::lock_guard lock(mutex_);
    Stmt drop(db_, "DELETE FROM queue WHERE seq <= ?1 AND streamer = ?2");
    sqlite3_bind_int64(drop.s, 1, std::min<std::int64_t>(through, batch.back().first));
    sqlite3_bind_text(drop.s, 2, streamer.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_step(drop.s);
    Stmt count(db_, "SELECT count(*) FROM queue");
    if (sqlite3_step(count.s) == SQLITE_ROW) left = static_cast<std::uint64_t>(sqlite3_column_int64(count.s, 0));
  }
  report({LinkReport::Kind::Connected, "", left});
  return Attempt::Delivered;
}

}  // namespace vey::viewers
