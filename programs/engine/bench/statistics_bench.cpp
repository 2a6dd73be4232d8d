// Statistics query cost (a benchmark, not a test): 90 days with one
// three-hour live a day, asked the way the statistics page asks for its
// "90 days" period (daily buckets), next to a plain scan of the same stored
// minutes. Goal: the query costs at most 1.5 times the scan.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "clock.h"
#include "live_statistics.h"
#include "statistics_store.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The stored lives and the query window both count from this midnight, so day d covers kStart + d
// * kDay up to the next midnight.
constexpr std::int64_t kStart = 1772323200;  // 2026-03-01T00:00:00Z
constexpr std::int64_t kDay = 86400;
constexpr int kDays = 90;
constexpr int kLiveMinutes = 180;

// Sorts its own copy. An even count gives the upper of the two middle values: with 50 rounds that
// is index 25, the 26th smallest. The list must not be empty, which main ensures by keeping rounds
// at 1 or more.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The first, cold run is timed with the others; the median keeps it from weighing on the figure as
// it would on a mean.
template <typename F>
double time_ms(F&& run, int rounds) {
  std::vector<double> times;
  for (int i = 0; i < rounds; ++i) {
    const auto begin = Clock::now();
    run();
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
  }
  return median(times);
}

}  // namespace

int main(int argc, char** argv) {
  // A word that is not a number reads as 0 and is raised to 1.
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
  char pattern[] = "/tmp/vey-statistics-bench-XXXXXX";
  if (!::mkdtemp(pattern)) return 1;
  const fs::path dir = pattern;

  {
    // The inner block ends the store's life before LiveStatistics opens the same folder.
    auto store = vey::StatisticsStore::open(dir / vey::kStatisticsDatabase);
    if (!store) return 1;
    for (int day = 0; day < kDays; ++day) {
      vey::LiveSession session;
      session.id = "live-" + std::to_string(day);
      session.streamer = "creator";
      // Lives run from 19:00 to 22:00 UTC, so none crosses midnight and each falls into a single
      // daily bucket.
      session.started = kStart + day * kDay + 19 * 3600;
      session.ended = session.started + kLiveMinutes * 60;
      session.last_seen = *session.ended;
      session.status = "ended";
      std::vector<vey::MinuteSample> minutes;
      for (int m = 0; m < kLiveMinutes; ++m) {
        vey::MinuteSample sample;
        sample.minute = session.started + 60 * m;
        // Repeatable values from 0 to 49: day 0, minute 10, counter 2 gives (70 + 6 + 0) % 50 =
        // 26.
        for (std::size_t i = 0; i < sample.counters.size(); ++i) sample.counters[i] = (m * 7 + i * 3 + day) % 50;
        sample.viewers = 100 + (m * 13 + day) % 400;
        minutes.push_back(sample);
      }
      if (!(*store)->write(session, minutes)) return 1;
    }
  }

  vey::LiveStatistics statistics(dir);
  statistics.open(true, std::nullopt);
  const std::int64_t from = kStart, to = kStart + kDays * kDay;
  vey::StatisticsQuery query;
  query.start = static_cast<double>(from);
  query.end = static_cast<double>(to);
  // The closing edge counts too, hence <=: 91 boundaries make 90 buckets.
  for (std::int64_t at = from; at <= to; at += kDay) query.boundaries.push_back(static_cast<double>(at));

  // Both measured runs add to this sum and its parity is printed at the end, so the compiler
  // cannot drop the reads as unused.
  std::uint64_t sink = 0;
  const double query_ms = time_ms(
      [&] {
        const vey::json reply = statistics.answer(query, to);
        sink += reply["totals"]["likes"].get<std::uint64_t>();
      },
      rounds);

  // The plain scan: every stored minute of the window, each column read once.
  sqlite3* db = nullptr;
  sqlite3_open_v2((dir / vey::kStatisticsDatabase).c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* scan = nullptr;
  sqlite3_prepare_v2(db,
                     "SELECT session, minute, messages, follows, joins, coins, likes, gifts, shares, viewers "
                     "FROM minutes WHERE minute >= ?1 AND minute < ?2 ORDER BY minute",
                     -1, &scan, nullptr);
  std::size_t rows = 0;
  const double scan_ms = time_ms(
      [&] {
        sqlite3_bind_int64(scan, 1, from);
        sqlite3_bind_int64(scan, 2, to);
        // Restarted per round, so the printed count is that of one scan: 90 * 180 = 16200.
        rows = 0;
        while (sqlite3_step(scan) == SQLITE_ROW) {
          ++rows;
          for (int c = 0; c < 10; ++c) sink += static_cast<std::uint64_t>(sqlite3_column_int64(scan, c));
        }
        // Rewinds the statement; without it the next round could not bind its values again.
        sqlite3_reset(scan);
      },
      rounds);
  sqlite3_finalize(scan);
  sqlite3_close(db);

  std::printf("statistics query: %d days, one %d-minute live a day, %zu stored minutes, %zu buckets\n", kDays,
              kLiveMinutes, rows, query.boundaries.size() - 1);
  std::printf("  query      %8.3f ms (median of %d)\n", query_ms, rounds);
  std::printf("  plain scan %8.3f ms (median of %d)\n", scan_ms, rounds);
  std::printf("  ratio      %8.2f (goal: at most 1.5)\n", query_ms / scan_ms);
  std::fprintf(stderr, "%llu\n", static_cast<unsigned long long>(sink % 2));
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
