#pragma once
// The session log: numbered French lines. Ids keep rising across runs and
// clears, so a page that remembers a clearing's watermark never sees an old
// line come back.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "json_util.h"

namespace vey {

inline constexpr std::size_t kLogCapacity = 2'500;
inline constexpr std::size_t kMaxLogTextBytes = 4'000;

struct LogEntry {
  std::uint64_t id = 0;
  std::string time;
  std::string text;
};

json log_entry_json(const LogEntry& entry);

class SessionLog {
 public:
  explicit SessionLog(std::size_t capacity = kLogCapacity) : capacity_(capacity) {}

  const LogEntry& add(std::string text, std::string time);
  // Forgets every entry; returns the watermark (the last id handed out).
  std::uint64_t clear();

  // Entries with an id above `after`, at most `max` of the newest.
  std::vector<LogEntry> since(std::uint64_t after, std::size_t max) const;
  std::vector<LogEntry> recent(std::size_t max) const { return since(0, max); }
  std::uint64_t last_id() const { return next_id_ - 1; }
  std::size_t size() const { return entries_.size(); }

  json file_json() const;
  static SessionLog from_file(const json& file, std::size_t capacity = kLogCapacity);

 private:
  std::size_t capacity_;
  std::deque<LogEntry> entries_;
  std::uint64_t next_id_ = 1;
};

}  // namespace vey
