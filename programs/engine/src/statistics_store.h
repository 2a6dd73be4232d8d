#pragma once
// The statistics history on disk: one SQLite database in the config folder
// (WAL journal), a row per live and a row per live and minute. Every write is
// one transaction, so a crash keeps either the state before it or after it.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "statistics.h"

struct sqlite3;
struct sqlite3_stmt;

namespace vey {

inline constexpr const char* kStatisticsDatabase = "statistics.db";

class StatisticsStore {
 public:
  enum class OpenFailure { Unusable, Corrupt };

  // Opens or creates the database and its tables. A file that is not a
  // database of ours gives Corrupt (the caller moves it aside); a folder we
  // cannot write gives Unusable.
  static std::expected<std::unique_ptr<StatisticsStore>, OpenFailure> open(const std::filesystem::path& path);
  ~StatisticsStore();
  StatisticsStore(const StatisticsStore&) = delete;
  StatisticsStore& operator=(const StatisticsStore&) = delete;

  std::vector<LiveSession> sessions();

  // Lives left "recording" by a run that ended without closing them become
  // "interrupted", ending at their last sign of life. Returns how many.
  std::expected<int, std::string> interrupt_open_sessions();

  // One transaction: the session row (inserted when its key is 0, which then
  // receives the new key) and the given minutes, which replace any stored
  // minute of the same session and time.
  std::expected<void, std::string> write(LiveSession& session, const std::vector<MinuteSample>& minutes);

  // Imports lives of the older JSON file once: true when it was done now,
  // false when an earlier run already did it.
  std::expected<bool, std::string> import_once(std::vector<StoredLive> lives);

  // Every minute in [from, to) in time order, of one session when given.
  void scan(double from, double to, std::optional<std::int64_t> session_key,
            const std::function<void(std::int64_t, const MinuteSample&)>& visit);

 private:
  explicit StatisticsStore(sqlite3* db) : db_(db) {}
  std::expected<void, std::string> exec(const char* sql);
  std::expected<void, std::string> write_locked(LiveSession& session, const std::vector<MinuteSample>& minutes);
  sqlite3_stmt* prepared(sqlite3_stmt*& slot, const char* sql);

  sqlite3* db_ = nullptr;
  sqlite3_stmt* insert_session_ = nullptr;
  sqlite3_stmt* update_session_ = nullptr;
  sqlite3_stmt* upsert_minute_ = nullptr;
  sqlite3_stmt* scan_all_ = nullptr;
  sqlite3_stmt* scan_one_ = nullptr;
};

}  // namespace vey
