/*
 * Records a live minute by minute in memory and writes it to a SQLite store, holding on to what
 * could not be written so that a later flush can retry. Opening picks the store and loads earlier
 * sessions; after that, beginning and ending a live each flush, while counts in between only mark
 * minutes as changed. Held lives refer to sessions_ by index and current_ is an index into the
 * held lives, so reordering either list breaks those links. Queries combine stored rows with the
 * lives still in memory.
 */
#include "live_statistics.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>

#include "atomic_file.h"
#include "clock.h"

namespace vey {

namespace fs = std::filesystem;

namespace {

// Rounds down for negative times as well: 125 gives 120 and -1 gives -60.
std::int64_t minute_start(std::int64_t at) { return at - ((at % 60) + 60) % 60; }

std::string new_session_id(std::int64_t started) {
  std::random_device random;
  std::uniform_int_distribution<std::uint32_t> pick;
  // Eight hex digits and the terminating null.
  char suffix[9];
  std::snprintf(suffix, sizeof suffix, "%08x", pick(random));
  return "live-" + std::to_string(started) + "-" + suffix;
}

}  // namespace

LiveStatistics::LiveStatistics(fs::path folder) : folder_(std::move(folder)) {}

LiveStatistics::Opened LiveStatistics::open(bool persistent, const std::optional<json>& legacy_file) {
  Opened out;
  persistent_ = persistent;
  if (persistent_) {
    const fs::path path = folder_ / kStatisticsDatabase;
    // SQLite would follow a link and keep its journal beside the target.
    out.database_link = set_aside_link(path);
    for (const char* side : {"-wal", "-shm", "-journal"}) set_aside_link(path.string() + side);
    auto store = StatisticsStore::open(path);
    if (!store && store.error() == StatisticsStore::OpenFailure::Corrupt) {
      // Kept aside for whoever wants to look at it; the new lives go to a new file.
      std::error_code ec;
      fs::rename(path, path.string() + ".corrupt", ec);
      // These side files belong to the database just moved away and must not be picked up by the
      // new one opened under the same name.
      for (const char* side : {"-wal", "-shm"}) fs::remove(path.string() + side, ec);
      out.database_corrupt = true;
      store = StatisticsStore::open(path);
    }
    if (store) store_ = std::move(*store);
  }
  if (!store_) {
    // Whatever is recorded now lives only as long as this run: say so.
    out.unavailable = true;
    recording_error_ = true;
  } else {
    if (!store_->interrupt_open_sessions()) recording_error_ = true;
    if (legacy_file) {
      auto lives = history_from_file(*legacy_file);
      // Counted first because the list is moved into the import.
      const std::size_t count = lives.size();
      const auto imported = store_->import_once(std::move(lives));
      if (!imported) out.import_failed = true;
      else if (*imported) out.imported = count;
    }
    // Loaded last so that the list reflects both the interrupted sessions and the import.
    sessions_ = store_->sessions();
  }
  if (!store_ && legacy_file) {
    // Without a database the older history is still worth showing.
    for (auto& live : history_from_file(*legacy_file)) {
      sessions_.push_back(live.session);
      Unsaved kept{sessions_.size() - 1, {}, {}};
      for (const auto& sample : live.samples) kept.minutes[sample.minute] = sample;
      unsaved_.push_back(std::move(kept));
    }
  }
  return out;
}

bool LiveStatistics::reopen() {
  // With a store already open this reports true; without one, a run that is not persistent or is
  // closed never tries to open it.
  if (store_ || !persistent_ || closed_) return static_cast<bool>(store_);
  auto store = StatisticsStore::open(folder_ / kStatisticsDatabase);
  if (!store) return false;
  store_ = std::move(*store);
  return true;
}

void LiveStatistics::begin(const std::string& streamer, std::int64_t now) {
  if (current_) end(now);
  LiveSession session;
  session.id = new_session_id(now);
  session.streamer = streamer;
  session.started = now;
  session.last_seen = now;
  session.status = "recording";
  sessions_.push_back(std::move(session));
  unsaved_.push_back(Unsaved{sessions_.size() - 1, {}, {}});
  // Set before the flush, which keeps the current live in memory and may renumber it.
  current_ = unsaved_.size() - 1;
  flush(now);
}

// Finds or creates the sample for the minute holding now. Callers must have checked that a live is
// current.
MinuteSample& LiveStatistics::minute_of(std::int64_t now) {
  Unsaved& live = unsaved_[*current_];
  const std::int64_t minute = minute_start(now);
  auto [at, inserted] = live.minutes.try_emplace(minute);
  if (inserted) at->second.minute = minute;
  // Marked on every change, even if the minute was written before, so the next flush sends the
  // whole sample again.
  live.dirty.insert(minute);
  // A clock that steps back does not move last_seen back.
  sessions_[live.index].last_seen = std::max(sessions_[live.index].last_seen, now);
  return at->second;
}

void LiveStatistics::add(Counter counter, std::uint64_t count, std::int64_t now) {
  if (!current_) return;
  MinuteSample& sample = minute_of(now);
  const auto i = static_cast<std::size_t>(counter);
  sample.counters[i] = saturating_add(sample.counters[i], count);
  SessionTotals& totals = sessions_[unsaved_[*current_].index].totals;
  // Four counters also have a running total for the session; the others exist only in the minute
  // samples.
  switch (counter) {
    case Counter::Messages: totals.messages = saturating_add(totals.messages, count); break;
    case Counter::Follows: totals.follows = saturating_add(totals.follows, count); break;
    case Counter::Gifts: totals.gifts = saturating_add(totals.gifts, count); break;
    case Counter::Coins: totals.coins = saturating_add(totals.coins, count); break;
    default: break;
  }
}

void LiveStatistics::viewers(std::uint64_t count, std::int64_t now) {
  if (!current_) return;
  MinuteSample& sample = minute_of(now);
  // Keeps the highest reading of the minute: 40, 55, 50 leaves 55. A reading of 0 is stored as 0,
  // which differs from no reading.
  sample.viewers = std::max(sample.viewers.value_or(0), count);
}

void LiveStatistics::end(std::int64_t now) {
  if (!current_) return;
  LiveSession& session = sessions_[unsaved_[*current_].index];
  session.last_seen = std::max(session.last_seen, now);
  session.ended = session.last_seen;
  session.status = "ended";
  // Cleared before the flush so that this live no longer counts as current and can leave memory
  // once it is written.
  current_.reset();
  flush(now);
}

bool LiveStatistics::flush(std::int64_t now) {
  if (unsaved_.empty()) return !recording_error_;
  if (current_) {
    LiveSession& session = sessions_[unsaved_[*current_].index];
    session.last_seen = std::max(session.last_seen, now);
  }
  if (closed_) return true;
  if (!reopen()) {
    recording_error_ = true;
    return false;
  }
  bool ok = true;
  std::vector<MinuteSample> changed;
  for (auto& live : unsaved_) {
    changed.clear();
    // Only changed minutes are sent. If the write fails they stay marked and go out again with the
    // next flush.
    for (const std::int64_t minute : live.dirty) changed.push_back(live.minutes.at(minute));
    if (store_->write(sessions_[live.index], changed)) {
      live.dirty.clear();
    } else {
      ok = false;
    }
  }
  // Lives that are over and fully written are read from the store from now on.
  std::vector<Unsaved> keep;
  std::optional<std::size_t> current;
  for (std::size_t i = 0; i < unsaved_.size(); ++i) {
    const bool is_current = current_ && *current_ == i;
    // A key of 0 means the session has no stored row to read back, so it has to stay in memory.
    if (!is_current && unsaved_[i].dirty.empty() && sessions_[unsaved_[i].index].key != 0) continue;
    // Dropping entries shifts the later ones: if entry 0 goes and 1 and 2 stay, a current index of
    // 2 becomes 1.
    if (is_current) current = keep.size();
    keep.push_back(std::move(unsaved_[i]));
  }
  unsaved_ = std::move(keep);
  current_ = current;
  recording_error_ = !ok;
  return ok;
}

json LiveStatistics::answer(const StatisticsQuery& query, std::int64_t now) {
  // Lives held in memory are read from memory whole; their stored rows may be older.
  std::vector<std::int64_t> held_keys;
  for (const auto& live : unsaved_) {
    if (sessions_[live.index].key != 0) held_keys.push_back(sessions_[live.index].key);
  }
  const MinuteScan scan = [&](double from, double to, const LiveSession* only,
                              const std::function<void(std::int64_t, const MinuteSample&)>& visit) {
    if (store_ && (!only || only->key != 0)) {
      store_->scan(from, to, only ? std::optional(only->key) : std::nullopt, [&](std::int64_t key, const MinuteSample& sample) {
        // Skips stored rows of held lives, which the loop below supplies; otherwise their minutes
        // would be counted twice.
        if (!held_keys.empty() && std::find(held_keys.begin(), held_keys.end(), key) != held_keys.end()) return;
        visit(key, sample);
      });
    }
    for (const auto& live : unsaved_) {
      const LiveSession& session = sessions_[live.index];
      // Compares addresses, so a single session must be passed as a pointer into sessions_ for its
      // held minutes to be found.
      if (only && only != &session) continue;
      // The range includes from and excludes to: from 90.5 rounds up to 91, so the first minute
      // visited is 120.
      for (auto it = live.minutes.lower_bound(static_cast<std::int64_t>(std::ceil(from)));
           it != live.minutes.end() && static_cast<double>(it->first) < to; ++it) {
        visit(session.key, it->second);
      }
    }
  };
  return answer_statistics_query(sessions_, scan, query, now, recording_error_);
}

}  // namespace vey
