// Statistics: recording minutes, the store, the older JSON history and queries.
#include <gtest/gtest.h>

#include <fstream>

#include "clock.h"
#include "engine_process.h"
#include "live_statistics.h"
#include "statistics.h"

namespace vey {
namespace {

using test::TempDir;

// This is a multiple of 86400, so day-wide buckets counted from here start at midnight UTC.
constexpr std::int64_t kMarch1 = 1772323200;  // 2026-03-01T00:00:00Z
constexpr std::int64_t kDay = 86400;
constexpr std::int64_t kLater = kMarch1 + 10 * kDay;  // "now" of the queries

// Start and end travel as ISO text, boundaries as seconds. Extra members are merged last and may
// replace the standard ones; nothing is checked here, so malformed queries can be built as well.
json query(std::int64_t start, std::int64_t end, std::vector<std::int64_t> boundaries, json extra = json::object()) {
  json data{{"action", "query"}, {"start", iso_utc(start)}, {"end", iso_utc(end)}, {"boundaries", boundaries}};
  data.update(extra);
  return data;
}

// The end is appended whatever the step, so the last bucket may be shorter: steps(0, 150, 60)
// gives 0, 60, 120, 150, which is three buckets. The step must be positive, or the loop would not
// finish.
std::vector<std::int64_t> steps(std::int64_t from, std::int64_t to, std::int64_t step) {
  std::vector<std::int64_t> out;
  for (std::int64_t at = from; at < to; at += step) out.push_back(at);
  out.push_back(to);
  return out;
}

// Takes a query through parsing and then answering. A fatal assertion needs a void function, so a
// refused query is recorded as a failure and null JSON is returned.
json answer(LiveStatistics& statistics, const json& data, std::int64_t now = kLater) {
  const auto parsed = parse_statistics_query(data);
  EXPECT_TRUE(parsed) << (parsed ? "" : parsed.error().text);
  return parsed ? statistics.answer(*parsed, now) : json();
}

// A scripted live from 01:00:10 to 01:04:50 on the 1st of March.
void play_live(LiveStatistics& s) {
  // 01:00:00 is a whole minute, so an offset divided by 60 gives the minute it lands in: t + 130
  // belongs to minute 2.
  const std::int64_t t = kMarch1 + 3600;
  s.begin("creator", t + 10);
  s.add(Counter::Messages, 1, t + 10);
  s.add(Counter::Likes, 25, t + 59);   // last second of minute 0
  s.add(Counter::Likes, 5, t + 60);    // first second of minute 1
  s.viewers(40, t + 61);
  s.viewers(12, t + 100);              // the peak of a minute stays its maximum
  s.add(Counter::Follows, 1, t + 130);
  s.add(Counter::Gifts, 3, t + 200);
  s.add(Counter::Coins, 30, t + 200);
  s.add(Counter::Joins, 2, t + 250);
  s.add(Counter::Shares, 1, t + 290);
  // No flush is called in this script, yet the reopened store must show every minute, so ending
  // the live has to write what is pending.
  s.end(t + 290);
}

TEST(Statistics, ScriptedMinutesLandInTheirBucketsAndSurviveReopening) {
  TempDir dir;
  const std::int64_t t = kMarch1 + 3600;
  // Counters are 0 in a recorded minute where nothing happened, but viewers are null when no
  // reading arrived, since 0 would claim an empty room. Minute 1 keeps 40, the higher of its two
  // readings.
  const json expected_minutes = json::array({
      // messages, follows, joins, coins, likes, gifts, shares, viewers per minute
      json::array({1, 0, 0, 0, 25, 0, 0, nullptr}),
      json::array({0, 0, 0, 0, 5, 0, 0, 40}),
      json::array({0, 1, 0, 0, 0, 0, 0, nullptr}),
      json::array({0, 0, 0, 30, 0, 3, 0, nullptr}),
      json::array({0, 0, 2, 0, 0, 0, 1, nullptr}),
  });
  // The same check runs before and after reopening, so answers from the running object and from
  // disk must agree.
  auto check = [&](LiveStatistics& s) {
    // Seven boundaries make six buckets: five for the live and one after it.
    const json reply = answer(s, query(t, t + 360, steps(t, t + 360, 60)));
    ASSERT_EQ(reply["points"].size(), 6u);
    for (std::size_t m = 0; m < 5; ++m) {
      SCOPED_TRACE(m);
      const json& point = reply["points"][m];
      EXPECT_EQ(point["at"], iso_utc(t + 60 * static_cast<std::int64_t>(m)));
      // Values are gathered in the column order of expected_minutes; both lists must change
      // together.
      json row = json::array();
      for (const char* name : {"messages", "follows", "joins", "coins", "likes", "gifts", "shares", "viewers"}) {
        row.push_back(point[name]);
      }
      EXPECT_EQ(row, expected_minutes[m]);
    }
    EXPECT_TRUE(reply["points"][5]["messages"].is_null());  // after the live: nothing recorded
    // Duration runs from begin to end, 290 - 10 = 280, and is not rounded to the five minutes
    // touched.
    EXPECT_EQ(reply["totals"]["seconds"], 280);
    EXPECT_EQ(reply["sessions"][0]["status"], "ended");
    EXPECT_EQ(reply["sessions"][0]["streamer"], "creator");
    EXPECT_EQ(reply["sessions"][0]["started"], iso_utc(t + 10));
    EXPECT_EQ(reply["sessions"][0]["ended"], iso_utc(t + 290));
    // The whole object is compared, so an extra counter in a session's totals would fail here too.
    EXPECT_EQ(reply["sessions"][0]["totals"], json({{"messages", 1}, {"follows", 1}, {"gifts", 3}, {"coins", 30}}));
  };
  {
    // The inner scope destroys this object before the folder is opened again, so the second pass
    // can rely only on what was stored.
    LiveStatistics s(dir.path());
    s.open(true, std::nullopt);
    play_live(s);
    EXPECT_FALSE(s.recording_error());
    check(s);
  }
  LiveStatistics again(dir.path());
  const auto opened = again.open(true, std::nullopt);
  EXPECT_FALSE(opened.unavailable);
  check(again);
}

TEST(Statistics, AnySplitOfTheWindowSumsToTheSameTotals) {
  TempDir dir;
  LiveStatistics s(dir.path());
  s.open(true, std::nullopt);
  // Three lives over three days, one minute of counters each second minute.
  for (int day = 0; day < 3; ++day) {
    // Each live starts at 20:00 and lasts 90 minutes, so none crosses midnight.
    const std::int64_t start = kMarch1 + day * kDay + 20 * 3600;
    s.begin("creator", start);
    // Even minutes 0 to 88 give 45 rounds per live.
    for (int m = 0; m < 90; m += 2) {
      s.add(Counter::Likes, static_cast<std::uint64_t>(m + day), start + 60 * m);
      s.add(Counter::Messages, 1, start + 60 * m + 30);
      s.viewers(static_cast<std::uint64_t>(100 * day + m), start + 60 * m);
      // Some minutes are written during the live and the rest at its end; the totals must not
      // depend on which way a minute reached the store.
      if (m % 10 == 0) s.flush(start + 60 * m);
    }
    s.end(start + 90 * 60);
  }
  const std::int64_t from = kMarch1, to = kMarch1 + 3 * kDay;
  const json whole = answer(s, query(from, to, {from, to}));
  EXPECT_EQ(whole["totals"]["lives"], 3);
  EXPECT_EQ(whole["totals"]["messages"], 3 * 45);
  EXPECT_EQ(whole["totals"]["likes"], 3 * 1980 + 45 * (0 + 1 + 2));  // 0 + 2 + … + 88 = 1980 a day
  // The highest reading comes on the last day in its last round: 100 * 2 + 88 = 288.
  EXPECT_EQ(whole["totals"]["viewers"], 288);
  EXPECT_EQ(whole["points"][0]["likes"], whole["totals"]["likes"]);
  // 433 seconds never settles on whole minutes, so bucket edges fall inside recorded ones, and
  // each minute must still count exactly once. Five hours does not divide three days, which leaves
  // a short last bucket.
  for (std::int64_t step : std::vector<std::int64_t>{60, 7 * 60 + 13, 3600, 5 * 3600, kDay}) {
    SCOPED_TRACE(step);
    const json split = answer(s, query(from, to, steps(from, to, step)));
    EXPECT_EQ(split["totals"], whole["totals"]);
    // Counters add up across buckets, but viewers combine by maximum; adding peaks would count the
    // same audience repeatedly.
    std::uint64_t likes = 0, messages = 0, peak = 0;
    for (const json& point : split["points"]) {
      // A bucket with nothing recorded is null, and reading null as a number would throw.
      if (!point["likes"].is_null()) likes += point["likes"].get<std::uint64_t>();
      if (!point["messages"].is_null()) messages += point["messages"].get<std::uint64_t>();
      if (!point["viewers"].is_null()) peak = std::max(peak, point["viewers"].get<std::uint64_t>());
    }
    EXPECT_EQ(likes, whole["totals"]["likes"]);
    EXPECT_EQ(messages, whole["totals"]["messages"]);
    EXPECT_EQ(peak, 288u);
  }
  // One live alone: only its own minutes.
  const std::string second = whole["sessions"][1]["id"];
  const json one = answer(s, query(from, to, steps(from, to, 3600), {{"session_id", second}}));
  EXPECT_EQ(one["totals"]["lives"], 1);
  EXPECT_EQ(one["totals"]["messages"], 45);
  // The middle live is day 1, whose peak is 100 + 88 = 188; the higher peak of day 2 must not leak
  // in.
  EXPECT_EQ(one["totals"]["viewers"], 188);
}

TEST(Statistics, ALiveCutShortKeepsItsMinutesUpToTheLastWrite) {
  TempDir dir;
  const std::int64_t t = kMarch1 + 3600;
  {
    LiveStatistics s(dir.path());
    s.open(true, std::nullopt);
    s.begin("creator", t);
    s.add(Counter::Messages, 4, t + 30);
    s.add(Counter::Messages, 1, t + 70);
    // This stores minute 0 with 4 messages and minute 1 with the single message it has so far, and
    // it fixes t + 75 as the last moment known on disk.
    ASSERT_TRUE(s.flush(t + 75));
    s.add(Counter::Messages, 1, t + 80);  // same minute as a written one: not written again
    s.add(Counter::Messages, 9, t + 130);  // never written
    // While it runs, queries see everything, and that a live records.
    const json live = answer(s, query(t, t + 600, {t, t + 600}), t + 140);
    // Written and pending counts are joined without counting a minute twice: 4 + 1 + 1 + 9 = 15.
    EXPECT_EQ(live["totals"]["messages"], 15);
    EXPECT_EQ(live["recording"], true);
    EXPECT_EQ(live["sessions"][0]["status"], "recording");
    EXPECT_EQ(live["sessions"][0]["ended"], "");
    // The engine dies here: nothing else is written.
  }
  // Reopening finds a live that was never ended. It becomes "interrupted" and takes the last write
  // as its end, giving 75 seconds.
  LiveStatistics after(dir.path());
  after.open(true, std::nullopt);
  const json reply = answer(after, query(t, t + 600, steps(t, t + 600, 60)));
  EXPECT_EQ(reply["recording"], false);
  ASSERT_EQ(reply["sessions"].size(), 1u);
  EXPECT_EQ(reply["sessions"][0]["status"], "interrupted");
  EXPECT_EQ(reply["sessions"][0]["ended"], iso_utc(t + 75));
  EXPECT_EQ(reply["sessions"][0]["seconds"], 75);
  // Only 4 + 1 survive; the messages at t + 80 and t + 130 came after the last write.
  EXPECT_EQ(reply["totals"]["messages"], 5);
  EXPECT_EQ(reply["points"][0]["messages"], 4);
  EXPECT_EQ(reply["points"][1]["messages"], 1);
  EXPECT_TRUE(reply["points"][2]["messages"].is_null());
}

// The older JSON history: a finished live on the 1st, and one on the 2nd that
// a crash left "recording".
json older_history() {
  // Counters are taken by value, so the minute is added to a copy. It holds the start of the
  // minute in epoch seconds, not a minute number.
  auto sample = [](std::int64_t minute, json counters) {
    counters["minute"] = minute;
    return counters;
  };
  json a_samples = json::array();
  for (int k = 0; k < 10; ++k) {
    json counters{{"messages", 1}, {"likes", 10}, {"viewers", k}};
    // Only the first sample has coins, so an absent counter has to read as 0.
    if (k == 0) counters["coins"] = 5;
    a_samples.push_back(sample(kMarch1 + 3600 + 60 * k, counters));
  }
  // No sample of this live has viewers, which is why its day must show null instead of 0.
  json b_samples = json::array({sample(kMarch1 + kDay + 7200, {{"follows", 2}, {"gifts", 1}}),
                                sample(kMarch1 + kDay + 7260, {{"follows", 2}})});
  // The second live has a null end and offers only last_seen to close it. The third record lacks
  // an id and must be skipped without spoiling the other two.
  return json{{"sessions",
               json::array({
                   {{"id", "a"}, {"streamer", "alice"}, {"started", kMarch1 + 3600}, {"ended", kMarch1 + 4200},
                    {"last_seen", kMarch1 + 4200}, {"status", "ended"}, {"samples", a_samples}},
                   {{"id", "b"}, {"streamer", "bob"}, {"started", kMarch1 + kDay + 7200}, {"ended", nullptr},
                    {"last_seen", kMarch1 + kDay + 7320}, {"status", "recording"}, {"samples", b_samples}},
                   {{"streamer", "no id: skipped"}, {"started", kMarch1}},
               })}};
}

TEST(Statistics, OlderHistoryIsImportedOnceAndReadsAsBefore) {
  TempDir dir;
  const json days = query(kMarch1, kMarch1 + 2 * kDay, {kMarch1, kMarch1 + kDay, kMarch1 + 2 * kDay});
  auto check = [&](LiveStatistics& s) {
    const json reply = answer(s, days);
    const json& totals = reply["totals"];
    EXPECT_EQ(totals["lives"], 2);
    // The first live lasts 4200 - 3600 = 600 seconds; the second is measured to last_seen, 7320 -
    // 7200 = 120.
    EXPECT_EQ(totals["seconds"], 600 + 120);
    EXPECT_EQ(totals["messages"], 10);
    EXPECT_EQ(totals["likes"], 100);
    EXPECT_EQ(totals["coins"], 5);
    EXPECT_EQ(totals["follows"], 4);
    EXPECT_EQ(totals["viewers"], 9);
    EXPECT_EQ(reply["points"][0]["messages"], 10);
    EXPECT_EQ(reply["points"][1]["follows"], 4);
    EXPECT_TRUE(reply["points"][1]["viewers"].is_null());
    ASSERT_EQ(reply["sessions"].size(), 2u);
    // Sessions are listed newest first, so the live of the 2nd leads.
    EXPECT_EQ(reply["sessions"][0]["id"], "b");
    EXPECT_EQ(reply["sessions"][0]["status"], "interrupted");
    EXPECT_EQ(reply["sessions"][0]["ended"], iso_utc(kMarch1 + kDay + 7320));
    EXPECT_EQ(reply["sessions"][0]["totals"], json({{"messages", 0}, {"follows", 4}, {"gifts", 1}, {"coins", 0}}));
  };
  {
    LiveStatistics s(dir.path());
    EXPECT_EQ(s.open(true, older_history()).imported, 2u);
    check(s);
  }
  // The same file offered again (it could not be moved away) is not counted twice.
  LiveStatistics again(dir.path());
  // The count covers newly added lives, not those offered, and the unchanged totals checked next
  // show that no samples were added again.
  EXPECT_EQ(again.open(true, older_history()).imported, 0u);
  check(again);
}

TEST(Statistics, UnwritableOrDamagedStoreNeverStopsTheRecording) {
  const std::int64_t t = kMarch1 + 3600;
  {
    // The database's place is taken by a folder: nothing can be written.
    TempDir dir;
    std::filesystem::create_directory(dir.path() / "statistics.db");
    LiveStatistics s(dir.path());
    EXPECT_TRUE(s.open(true, std::nullopt).unavailable);
    // The failure shows as soon as the store is opened, before any live begins.
    EXPECT_TRUE(s.recording_error());
    s.begin("creator", t);
    s.add(Counter::Follows, 3, t + 5);
    // A failed write returns false but keeps the minutes in memory, where the query below still
    // finds them.
    EXPECT_FALSE(s.flush(t + 10));
    const json reply = answer(s, query(t, t + 60, {t, t + 60}), t + 20);
    EXPECT_EQ(reply["recording_error"], true);
    EXPECT_EQ(reply["totals"]["follows"], 3);
    // Once the place is free again, the minutes kept in memory are written.
    std::filesystem::remove(dir.path() / "statistics.db");
    s.add(Counter::Follows, 1, t + 70);
    // A later flush tries the store again and writes the whole backlog, the 3 follows of minute 0
    // as well as the new one.
    EXPECT_TRUE(s.flush(t + 75));
    EXPECT_FALSE(s.recording_error());
    // A second object on the same folder has none of the first one's memory, so what it answers
    // must have come from disk.
    LiveStatistics reader(dir.path());
    reader.open(true, std::nullopt);
    const json stored = answer(reader, query(t, t + 120, {t, t + 60, t + 120}), t + 80);
    EXPECT_EQ(stored["points"][0]["follows"], 3);
    EXPECT_EQ(stored["points"][1]["follows"], 1);
  }
  {
    // A damaged database is set aside; new lives go to a fresh one.
    TempDir dir;
    // The temporary stream closes at the end of this statement, so the bytes are in the file
    // before the store opens it.
    std::ofstream(dir.path() / "statistics.db") << std::string(8192, 'x');
    LiveStatistics s(dir.path());
    const auto opened = s.open(true, std::nullopt);
    // Damage alone does not make the store unavailable: the bad file is renamed and a new one
    // takes its place at once.
    EXPECT_TRUE(opened.database_corrupt);
    EXPECT_FALSE(opened.unavailable);
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "statistics.db.corrupt"));
    play_live(s);
    EXPECT_FALSE(s.recording_error());
    EXPECT_EQ(answer(s, query(t, t + 600, {t, t + 600}))["totals"]["likes"], 30);
  }
}

TEST(Statistics, RefusesMalformedQueries) {
  struct Case {
    json data;
    std::string code;
  };
  const std::int64_t s = kMarch1, e = kMarch1 + kDay;
  std::vector<std::int64_t> too_many = steps(s, s + 10'000, 1);  // 10,001 boundaries
  // A missing action is treated like an unknown one. Boundaries must be numbers that rise
  // strictly, begin at start and finish at end, so {s + 3600, e} fails for its first value and {s}
  // for never reaching the end. A session_id of the wrong type has its own code, since the period
  // itself is fine.
  const std::vector<Case> cases = {
      {{{"start", iso_utc(s)}, {"end", iso_utc(e)}}, "UNKNOWN_ACTION"},
      {{{"action", "generate"}}, "UNKNOWN_ACTION"},
      {query(e, s, {e, s}), "INVALID_PERIOD"},
      {query(s, s, {s, s}), "INVALID_PERIOD"},
      {{{"action", "query"}, {"start", "yesterday"}, {"end", iso_utc(e)}}, "INVALID_PERIOD"},
      {{{"action", "query"}, {"start", 12}, {"end", iso_utc(e)}}, "INVALID_PERIOD"},
      {query(s, e, {s, s + 100, s + 50, e}), "INVALID_PERIOD"},
      {query(s, e, {s, s + 100, s + 100, e}), "INVALID_PERIOD"},
      {query(s, e, {s + 3600, e}), "INVALID_PERIOD"},
      {query(s, e, {s}), "INVALID_PERIOD"},
      {{{"action", "query"}, {"start", iso_utc(s)}, {"end", iso_utc(e)}, {"boundaries", {s, "x", e}}}, "INVALID_PERIOD"},
      {{{"action", "query"}, {"start", iso_utc(s)}, {"end", iso_utc(e)}, {"boundaries", {s, nullptr, e}}}, "INVALID_PERIOD"},
      {{{"action", "query"}, {"start", iso_utc(s)}, {"end", iso_utc(e)}, {"boundaries", "all"}}, "INVALID_PERIOD"},
      {query(s, s + 10'000, too_many), "INVALID_PERIOD"},
      {query(s, e, {s, e}, {{"session_id", 4}}), "INVALID_DATA"},
  };
  for (const auto& c : cases) {
    // The row with 10,001 boundaries would print over 100,000 characters, so the trace is
    // shortened.
    SCOPED_TRACE(c.data.dump().substr(0, 200));
    const auto parsed = parse_statistics_query(c.data);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().code, c.code);
    EXPECT_FALSE(parsed.error().text.empty());
  }
  // 10,000 boundaries is the most a query may carry.
  too_many.pop_back();
  // Dropping the last boundary leaves s + 9,999 as the final one, so the end moves with it;
  // otherwise the query would be refused for the mismatch and say nothing about the count.
  EXPECT_TRUE(parse_statistics_query(query(s, s + 9'999, too_many)));
}

TEST(Statistics, UnknownLiveOrHugePeriodGivesAnEmptyAnswer) {
  TempDir dir;
  LiveStatistics s(dir.path());
  s.open(true, std::nullopt);
  play_live(s);
  const std::int64_t from = kMarch1 - 5 * 365 * kDay, to = kMarch1 + 5 * 365 * kDay;
  // An unknown live is not an error: the buckets are still returned, with null values, and the
  // session list is empty.
  const json unknown = answer(s, query(from, to, steps(from, to, 30 * kDay), {{"session_id", "nobody"}}));
  EXPECT_EQ(unknown["totals"]["lives"], 0);
  EXPECT_TRUE(unknown["sessions"].empty());
  EXPECT_TRUE(unknown["points"][0]["likes"].is_null());
  // Ten years in 10,000 buckets: answered, with the one live in it.
  const json decade = answer(s, query(from, to, steps(from, to, (to - from) / 9'999 + 1)));
  // The period is 315,360,000 seconds. Dividing by 9,999 and adding 1 gives steps of 31,540 and
  // exactly 10,000 boundaries; without the 1, rounding down would give 10,001 and the query would
  // be refused.
  EXPECT_EQ(decade["totals"]["lives"], 1);
  EXPECT_EQ(decade["totals"]["likes"], 30);
}

TEST(Statistics, AcceptsTheBrowsersMillisecondTimes) {
  // Pages write times with milliseconds and boundaries as fractional seconds.
  const json data{{"action", "query"},
                  {"start", "2026-03-01T00:00:00.000Z"},
                  {"end", "2026-03-02T00:00:00.000Z"},
                  {"boundaries", {1772323200.0, 1772366400.5, 1772409600.0}}};
  // The first and last boundaries are fractional numbers yet must match start and end by value,
  // and the middle one falls on half a second, so boundaries need not be integers.
  EXPECT_TRUE(parse_statistics_query(data));
}

}  // namespace
}  // namespace vey
