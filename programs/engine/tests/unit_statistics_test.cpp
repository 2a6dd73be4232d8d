// Statistics history and queries, on a small hand-made history.
#include <gtest/gtest.h>

#include "clock.h"
#include "statistics.h"

namespace vey {
namespace {

constexpr std::int64_t kMarch1 = 1772323200;  // 2026-03-01T00:00:00Z
constexpr std::int64_t kDay = 86400;

json sample(std::int64_t minute, json counters) {
  counters["minute"] = minute;
  return counters;
}

// Two lives: a finished one on the 1st, and one on the 2nd that a crash left "recording".
json history_file() {
  json a_samples = json::array();
  for (int k = 0; k < 10; ++k) {
    json counters{{"messages", 1}, {"likes", 10}, {"viewers", k}};
    if (k == 0) counters["coins"] = 5;
    a_samples.push_back(sample(kMarch1 + 3600 + 60 * k, counters));
  }
  json b_samples = json::array({sample(kMarch1 + kDay + 7200, {{"follows", 2}, {"gifts", 1}}),
                                sample(kMarch1 + kDay + 7260, {{"follows", 2}})});
  return json{{"sessions",
               json::array({
                   {{"id", "a"}, {"streamer", "alice"}, {"started", kMarch1 + 3600}, {"ended", kMarch1 + 4200},
                    {"last_seen", kMarch1 + 4200}, {"status", "ended"}, {"samples", a_samples}},
                   {{"id", "b"}, {"streamer", "bob"}, {"started", kMarch1 + kDay + 7200}, {"ended", nullptr},
                    {"last_seen", kMarch1 + kDay + 7320}, {"status", "recording"}, {"samples", b_samples}},
                   {{"streamer", "no id: skipped"}, {"started", kMarch1}},
               })}};
}

json query(std::int64_t start, std::int64_t end, std::vector<std::int64_t> boundaries, json extra = json::object()) {
  json data{{"action", "query"}, {"start", iso_utc(start)}, {"end", iso_utc(end)}, {"boundaries", boundaries}};
  data.update(extra);
  return data;
}

json answer(const StatisticsHistory& history, const json& data) {
  const auto parsed = parse_statistics_query(data);
  EXPECT_TRUE(parsed) << (parsed ? "" : parsed.error().text);
  return parsed ? answer_statistics_query(history, *parsed, kMarch1 + 10 * kDay, false) : json();
}

TEST(Statistics, RecordingLiveOfACrashedRunIsInterrupted) {
  const StatisticsHistory history = history_from_file(history_file());
  ASSERT_EQ(history.sessions.size(), 2u);
  EXPECT_EQ(history.sessions[1].status, "interrupted");
  EXPECT_EQ(history.sessions[1].ended, kMarch1 + kDay + 7320);
}

TEST(Statistics, DailyBucketsSumCountersAndKeepThePeak) {
  const StatisticsHistory history = history_from_file(history_file());
  const json reply = answer(history, query(kMarch1, kMarch1 + 2 * kDay, {kMarch1, kMarch1 + kDay, kMarch1 + 2 * kDay}));
  EXPECT_EQ(reply["source"], "real");
  EXPECT_EQ(reply["recording"], false);
  EXPECT_EQ(reply["recording_error"], false);
  const json& totals = reply["totals"];
  EXPECT_EQ(totals["lives"], 2);
  EXPECT_EQ(totals["seconds"], 600 + 120);
  EXPECT_EQ(totals["messages"], 10);
  EXPECT_EQ(totals["likes"], 100);
  EXPECT_EQ(totals["coins"], 5);
  EXPECT_EQ(totals["follows"], 4);
  EXPECT_EQ(totals["gifts"], 1);
  EXPECT_EQ(totals["viewers"], 9);
  ASSERT_EQ(reply["points"].size(), 2u);
  EXPECT_EQ(reply["points"][0]["at"], iso_utc(kMarch1));
  EXPECT_EQ(reply["points"][0]["messages"], 10);
  EXPECT_EQ(reply["points"][1]["follows"], 4);
  EXPECT_EQ(reply["points"][1]["messages"], 0);
  EXPECT_TRUE(reply["points"][1]["viewers"].is_null());  // no viewer count recorded that day
  // Newest live first, with its own totals.
  ASSERT_EQ(reply["sessions"].size(), 2u);
  const json& newest = reply["sessions"][0];
  EXPECT_EQ(newest["id"], "b");
  EXPECT_EQ(newest["status"], "interrupted");
  EXPECT_EQ(newest["ended"], iso_utc(kMarch1 + kDay + 7320));
  EXPECT_EQ(newest["seconds"], 120);
  EXPECT_EQ(newest["totals"], json({{"messages", 0}, {"follows", 4}, {"gifts", 1}, {"coins", 0}}));
  EXPECT_EQ(reply["sessions"][1]["streamer"], "alice");
}

TEST(Statistics, BucketsWithoutAnyRecordingAreNull) {
  const StatisticsHistory history = history_from_file(history_file());
  std::vector<std::int64_t> hours;
  for (int h = 0; h <= 24; ++h) hours.push_back(kMarch1 + 3600 * h);
  const json reply = answer(history, query(kMarch1, kMarch1 + kDay, hours));
  ASSERT_EQ(reply["points"].size(), 24u);
  EXPECT_TRUE(reply["points"][0]["messages"].is_null());
  EXPECT_EQ(reply["points"][1]["messages"], 10);
  EXPECT_EQ(reply["points"][1]["viewers"], 9);
  EXPECT_TRUE(reply["points"][2]["likes"].is_null());
  EXPECT_EQ(reply["totals"]["lives"], 1);
}

TEST(Statistics, OneLiveAndAClippedWindow) {
  const StatisticsHistory history = history_from_file(history_file());
  const json only_a = answer(history, query(kMarch1, kMarch1 + 2 * kDay, {kMarch1, kMarch1 + 2 * kDay}, {{"session_id", "a"}}));
  EXPECT_EQ(only_a["totals"]["lives"], 1);
  ASSERT_EQ(only_a["sessions"].size(), 1u);
  EXPECT_EQ(only_a["sessions"][0]["id"], "a");

  // A window that starts in the middle of a live counts only what follows.
  const std::int64_t from = kMarch1 + 3600 + 300;
  const json clipped = answer(history, query(from, kMarch1 + kDay, {from, kMarch1 + kDay}));
  EXPECT_EQ(clipped["totals"]["seconds"], 300);
  EXPECT_EQ(clipped["totals"]["messages"], 5);
  EXPECT_EQ(clipped["sessions"][0]["seconds"], 600);  // the live's own length stays whole

  const json none = answer(history, query(kMarch1 + 5 * kDay, kMarch1 + 6 * kDay, {kMarch1 + 5 * kDay, kMarch1 + 6 * kDay}));
  EXPECT_EQ(none["totals"]["lives"], 0);
  EXPECT_TRUE(none["sessions"].empty());
}

TEST(Statistics, RefusesMalformedQueries) {
  struct Case {
    json data;
    std::string code;
  };
  const std::int64_t s = kMarch1, e = kMarch1 + kDay;
  const std::vector<Case> cases = {
      {{{"start", iso_utc(s)}, {"end", iso_utc(e)}}, "UNKNOWN_ACTION"},
      {{{"action", "generate"}}, "UNKNOWN_ACTION"},
      {query(e, s, {e, s}), "INVALID_PERIOD"},
      {{{"action", "query"}, {"start", "yesterday"}, {"end", iso_utc(e)}}, "INVALID_PERIOD"},
      {query(s, e, {s, s + 100, s + 50, e}), "INVALID_PERIOD"},
      {query(s, e, {s + 3600, e}), "INVALID_PERIOD"},
      {query(s, e, {s}), "INVALID_PERIOD"},
      {{{"action", "query"}, {"start", iso_utc(s)}, {"end", iso_utc(e)}, {"boundaries", {s, "x", e}}}, "INVALID_PERIOD"},
      {query(s, e, {s, e}, {{"session_id", 4}}), "INVALID_DATA"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data.dump());
    const auto parsed = parse_statistics_query(c.data);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().code, c.code);
  }
}

TEST(Statistics, AcceptsTheBrowsersMillisecondTimes) {
  // Pages write times with milliseconds and boundaries as fractional seconds.
  const json data{{"action", "query"},
                  {"start", "2026-03-01T00:00:00.000Z"},
                  {"end", "2026-03-02T00:00:00.000Z"},
                  {"boundaries", {1772323200.0, 1772366400.5, 1772409600.0}}};
  EXPECT_TRUE(parse_statistics_query(data));
}

}  // namespace
}  // namespace vey
