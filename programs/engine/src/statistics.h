#pragma once
// Live statistics: every recorded live keeps one sample of counters per
// minute. A query cuts the history into the buckets the page asks for.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "json_util.h"
#include "protocol.h"

namespace vey {

// The counters of one minute, in the order the pages name their series.
inline constexpr std::array<const char*, 7> kCounterNames = {"messages", "follows", "joins", "coins",
                                                             "likes",    "gifts",   "shares"};

struct MinuteSample {
  std::int64_t minute = 0;  // start of the minute, seconds since 1970
  std::array<std::uint64_t, kCounterNames.size()> counters{};
  std::optional<std::uint64_t> viewers;  // peak of simultaneous viewers in that minute
};

struct LiveSession {
  std::string id;
  std::string streamer;
  std::int64_t started = 0;
  std::optional<std::int64_t> ended;
  std::int64_t last_seen = 0;
  std::string status;  // "recording", "ended" or "interrupted"
  std::vector<MinuteSample> samples;  // sorted by minute
};

struct StatisticsHistory {
  std::vector<LiveSession> sessions;
};

// A live still marked "recording" in the file belonged to a run that ended
// without closing it: it becomes "interrupted", ending at its last sign of life.
StatisticsHistory history_from_file(const json& file);
json history_file_json(const StatisticsHistory& history);

struct StatisticsQuery {
  double start = 0;
  double end = 0;
  std::vector<double> boundaries;  // bucket limits in seconds, rising, first = start, last = end
  std::optional<std::string> session_id;
};

inline constexpr std::size_t kMaxStatisticsBuckets = 20'000;

std::expected<StatisticsQuery, Refusal> parse_statistics_query(const json& data);

// The reply the statistics page reads: source, recording, recording_error,
// totals, points (one per bucket) and sessions.
json answer_statistics_query(const StatisticsHistory& history, const StatisticsQuery& query, std::int64_t now,
                             bool recording_error);

}  // namespace vey
