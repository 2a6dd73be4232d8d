/*
 * Keeps a bounded list of numbered lines in memory and converts it to and from JSON. Ids come from
 * one counter that clearing and trimming leave alone, so the deque stays sorted by id, which the
 * search in since() relies on. Loading rebuilds both the entries and the counter, so new lines are
 * numbered above everything that was stored.
 */
#include "session_log.h"

#include <algorithm>

#include "protocol.h"

namespace vey {

json log_entry_json(const LogEntry& entry) { return json{{"id", entry.id}, {"time", entry.time}, {"text", entry.text}}; }

const LogEntry& SessionLog::add(std::string text, std::string time) {
  entries_.push_back({next_id_++, std::move(time), truncate_utf8(text, kMaxLogTextBytes)});
  while (entries_.size() > capacity_) entries_.pop_front();
  // The reference survives later appends, but dies once this entry is trimmed or cleared.
  return entries_.back();
}

std::uint64_t SessionLog::clear() {
  entries_.clear();
  return last_id();
}

std::vector<LogEntry> SessionLog::since(std::uint64_t after, std::size_t max) const {
  std::vector<LogEntry> out;
  auto first = std::find_if(entries_.begin(), entries_.end(), [after](const LogEntry& e) { return e.id > after; });
  const auto available = static_cast<std::size_t>(entries_.end() - first);
  // With 10 entries available and a max of 3, the start moves on by 7: the newest three are
  // returned, oldest first.
  if (available > max) first += static_cast<std::ptrdiff_t>(available - max);
  out.assign(first, entries_.end());
  return out;
}

json SessionLog::file_json() const {
  json entries = json::array();
  for (const auto& entry : entries_) entries.push_back(log_entry_json(entry));
  return json{{"next_id", next_id_}, {"entries", std::move(entries)}};
}

SessionLog SessionLog::from_file(const json& file, std::size_t capacity) {
  SessionLog log(capacity);
  std::uint64_t highest = 0;
  if (const json* entries = member(file, "entries"); entries && entries->is_array()) {
    for (const json& item : *entries) {
      const json* id = member(item, "id");
      const json* time = member(item, "time");
      const json* text = member(item, "text");
      if (!id || !as_unsigned(*id) || *as_unsigned(*id) == 0 || !time || !time->is_string() || !text ||
          !text->is_string()) {
        continue;
      }
      const std::uint64_t value = *as_unsigned(*id);
      // Keep the order strictly rising; a hand-edited file may not be.
      if (value <= highest) continue;
      highest = value;
      log.entries_.push_back({value, time->get<std::string>(), truncate_utf8(text->get<std::string>(), kMaxLogTextBytes)});
    }
  }
  while (log.entries_.size() > capacity) log.entries_.pop_front();
  std::uint64_t next = highest + 1;
  // The stored counter matters after a clear: with no entries and a next_id of 41, the next line
  // gets 41 instead of 1.
  if (const json* stored = member(file, "next_id"); stored && as_unsigned(*stored)) {
    next = std::max(next, *as_unsigned(*stored));
  }
  log.next_id_ = std::max<std::uint64_t>(next, 1);
  return log;
}

}  // namespace vey
