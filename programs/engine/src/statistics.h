#pragma once
// Live statistics: every recorded live keeps one sample of counters per
// minute. A query cuts the history into the buckets the page asks for.
#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "json_util.h"
#include "protocol.h"

namespace vey {

// The counters of one minute, in the order the pages name their series.
inline constexpr std::array<const char*, 7> kCounterNames = {"messages", "follows", "joins", "coins",
                                                             "likes",    "gifts",   "shares"};
enum class Counter : std::size_t { Messages, Follows, Joins, Coins, Likes, Gifts, Shares };
using Counters = std::array<std::uint64_t, kCounterNames.size()>;

struct MinuteSample {
  std::int64_t minute = 0;  // start of the minute, seconds since 1970
  Counters counters{};
  std::optional<std::uint64_t> viewers;  // peak of simultaneous viewers in that minute
};

// What a session row carries for the list of lives.
struct SessionTotals {
  std::uint64_t messages = 0, follows = 0, gifts = 0, coins = 0;
};

struct LiveSession {
  std::int64_t key = 0;  // the store's own number for it
  std::string id;
  std::string streamer;
  std::int64_t started = 0;
  std::optional<std::int64_t> ended;
  std::int64_t last_seen = 0;
  std::string status;  // "recording", "ended" or "interrupted"
  SessionTotals totals;
};

// A live of the older JSON history file, with its minutes.
struct StoredLive {
  LiveSession session;
  std::vector<MinuteSample> samples;  // sorted by minute
};

// Reads the older JSON history. A live still marked "recording" there
// belonged to a run that ended without closing it: it becomes "interrupted",
// ending at its last sign of life.
std::vector<StoredLive> history_from_file(const json& file);

struct StatisticsQuery {
  double start = 0;
  double end = 0;
  std::vector<double> boundaries;  // bucket limits in seconds, rising, first = start, last = end
  std::optional<std::string> session_id;
};

inline constexpr std::size_t kMaxStatisticsBoundaries = 10'000;

std::expected<StatisticsQuery, Refusal> parse_statistics_query(const json& data);

// Calls `visit` for every stored minute in [from, to), of one session only
// when `only` is given.
using MinuteScan = std::function<void(double from, double to, const LiveSession* only,
                                      const std::function<void(std::int64_t session_key, const MinuteSample&)>& visit)>;

// The reply the statistics page reads: source, recording, recording_error,
// totals, points (one per bucket) and sessions.
json answer_statistics_query(const std::vector<LiveSession>& sessions, const MinuteScan& scan,
                             const StatisticsQuery& query, std::int64_t now, bool recording_error);

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b);

}  // namespace vey
