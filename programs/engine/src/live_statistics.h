#pragma once
// Records the lives the engine is connected to, minute by minute, and answers
// the statistics page's queries. Counters of the lives being recorded are
// kept in memory and written to the store by flush(), one transaction each
// time; a failed write keeps them in memory and raises recording_error until
// a later flush succeeds. Rehearsals never come here.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "statistics.h"
#include "statistics_store.h"

namespace vey {

class LiveStatistics {
 public:
  explicit LiveStatistics(std::filesystem::path folder);

  // What opening found, for the session log.
  struct Opened {
    bool database_corrupt = false;   // moved aside as "statistics.db.corrupt"
    bool database_link = false;      // a link in its place, moved aside as "statistics.db.link"
    bool unavailable = false;        // no database: nothing will be kept
    std::size_t imported = 0;        // lives read from the older JSON file
    bool import_failed = false;      // the older file stays where it is, for the next run
  };
  // Opens the store (in `folder`, when it is usable) and imports the lives of
  // the older JSON file once. `persistent` false keeps everything in memory.
  Opened open(bool persistent, const std::optional<json>& legacy_file);

  bool recording() const { return current_.has_value(); }
  bool unwritten() const { return !unsaved_.empty(); }  // some lives still wait for the disk
  void begin(const std::string& streamer, std::int64_t now);
  void add(Counter counter, std::uint64_t count, std::int64_t now);
  void viewers(std::uint64_t count, std::int64_t now);
  // Ends the live being recorded ("ended") and writes it.
  void end(std::int64_t now);

  // Writes what changed since the last flush. False when it could not.
  bool flush(std::int64_t now);
  bool recording_error() const { return recording_error_; }

  // Closes the database for good (its journal is folded back into it): the
  // engine is about to end and must leave its folder as it stands.
  void close() {
    store_.reset();
    closed_ = true;
  }

  json answer(const StatisticsQuery& query, std::int64_t now);

 private:
  struct Unsaved {
    std::size_t index;                          // in sessions_
    std::map<std::int64_t, MinuteSample> minutes;  // all its minutes (a write replaces whole minutes)
    std::set<std::int64_t> dirty;               // minutes changed since the last write
  };
  MinuteSample& minute_of(std::int64_t now);
  bool reopen();

  std::filesystem::path folder_;
  bool persistent_ = false;
  bool closed_ = false;
  std::unique_ptr<StatisticsStore> store_;
  std::vector<LiveSession> sessions_;
  std::vector<Unsaved> unsaved_;
  std::optional<std::size_t> current_;  // index in unsaved_ of the live being recorded
  bool recording_error_ = false;
};

}  // namespace vey
