/*
 * Turns the older JSON history into clean minute samples and answers the page's period queries. A
 * query goes through parse_statistics_query first, which yields at least two strictly rising
 * boundaries; answer_statistics_query relies on that without checking again. The answer touches no
 * storage: it picks the overlapping lives from the list it receives, then lets the scan callback
 * feed it their minutes, which it sums into buckets. Counter sums go through saturating_add, so a
 * huge value sticks at the maximum and never wraps to a small one.
 */
#include "statistics.h"

#include <algorithm>
#include <cmath>

#include "clock.h"
#include "texts.h"

namespace vey {

namespace {

// Counted in bytes of the text, not in characters; an id of exactly 256 bytes still passes.
constexpr std::size_t kMaxSessionIdBytes = 256;

// Takes JSON integers only: 1700000000 is read, while 1700000000.0, a quoted number and null give
// nullopt. A null pointer is accepted, so the result of member() can be passed straight in.
std::optional<std::int64_t> read_time(const json* value) {
  if (!value || !value->is_number_integer()) return std::nullopt;
  return value->get<std::int64_t>();
}

Refusal bad_period() { return {"INVALID_PERIOD", std::string(texts::kErrStatisticsPeriod)}; }

// A live still recording lasts until now, whatever its ended field holds. The overlap test and
// both durations use this one rule, so they agree.
std::int64_t session_end(const LiveSession& session, std::int64_t now) {
  if (session.status == "recording") return now;
  return session.ended.value_or(session.last_seen);
}

}  // namespace

// Comparing with UINT64_MAX - b detects the overflow without causing it: with b = 10, any a above
// UINT64_MAX - 10 gives UINT64_MAX.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

std::vector<StoredLive> history_from_file(const json& file) {
  std::vector<StoredLive> out;
  const json* sessions = member(file, "sessions");
  if (!sessions || !sessions->is_array()) return out;
  for (const json& item : *sessions) {
    StoredLive live;
    LiveSession& session = live.session;
    const json* id = member(item, "id");
    const json* streamer = member(item, "streamer");
    const json* status = member(item, "status");
    const auto started = read_time(member(item, "started"));
    // Only the id and the start are required; everything else has a fallback. A bad entry is
    // dropped alone and the other lives are kept.
    if (!id || !id->is_string() || id->get_ref<const std::string&>().empty() || !started) continue;
    session.id = id->get<std::string>();
    session.streamer = streamer && streamer->is_string() ? streamer->get<std::string>() : std::string();
    session.started = *started;
    session.ended = read_time(member(item, "ended"));
    // With started 100, ended 400 and no last_seen this gives 400; without an end either, it gives
    // 100.
    session.last_seen = read_time(member(item, "last_seen")).value_or(session.ended.value_or(session.started));
    session.status = status && status->is_string() ? status->get<std::string>() : "ended";
    if (const json* samples = member(item, "samples"); samples && samples->is_array()) {
      for (const json& raw : *samples) {
        const auto minute = read_time(member(raw, "minute"));
        if (!minute) continue;
        MinuteSample sample;
        // Rounds down to the start of the minute. Adding 60 before the second remainder keeps this
        // right before 1970, where % is negative: 125 becomes 120, and -5 has remainder 55 and
        // becomes -60.
        sample.minute = *minute - ((*minute % 60) + 60) % 60;
        for (std::size_t i = 0; i < kCounterNames.size(); ++i) {
          if (const json* v = member(raw, kCounterNames[i]); v && as_unsigned(*v)) sample.counters[i] = *as_unsigned(*v);
        }
        // Missing viewers stay unset instead of 0, because no measure is not the same as an empty
        // room.
        if (const json* v = member(raw, "viewers"); v && as_unsigned(*v)) sample.viewers = *as_unsigned(*v);
        live.samples.push_back(sample);
      }
    }
    // The merge below compares a sample with the last kept one only, so equal minutes must lie
    // side by side.
    std::sort(live.samples.begin(), live.samples.end(),
              [](const MinuteSample& a, const MinuteSample& b) { return a.minute < b.minute; });
    // Two samples of one minute (a hand-edited file) become one.
    std::vector<MinuteSample> merged;
    for (const auto& sample : live.samples) {
      if (!merged.empty() && merged.back().minute == sample.minute) {
        // Counters add up, but viewers are a peak and take the larger value: 30 and 45 give 45,
        // not 75.
        MinuteSample& into = merged.back();
        for (std::size_t i = 0; i < kCounterNames.size(); ++i) into.counters[i] = saturating_add(into.counters[i], sample.counters[i]);
        if (sample.viewers) into.viewers = std::max(into.viewers.value_or(0), *sample.viewers);
      } else {
        merged.push_back(sample);
      }
    }
    live.samples = std::move(merged);
    // Totals are computed from the merged minutes and not taken from the file.
    for (const auto& sample : live.samples) {
      auto& t = session.totals;
      t.messages = saturating_add(t.messages, sample.counters[std::size_t(Counter::Messages)]);
      t.follows = saturating_add(t.follows, sample.counters[std::size_t(Counter::Follows)]);
      t.gifts = saturating_add(t.gifts, sample.counters[std::size_t(Counter::Gifts)]);
      t.coins = saturating_add(t.coins, sample.counters[std::size_t(Counter::Coins)]);
    }
    // Must come before the status change below, which copies last_seen into ended; otherwise the
    // live could end before its own last sample.
    if (!live.samples.empty()) session.last_seen = std::max(session.last_seen, live.samples.back().minute);
    if (session.status == "recording") {
      session.status = "interrupted";
      session.ended = session.last_seen;
    }
    out.push_back(std::move(live));
  }
  return out;
}

std::expected<StatisticsQuery, Refusal> parse_statistics_query(const json& data) {
  const json* action = member(data, "action");
  if (!action || *action != "query") {
    return std::unexpected(Refusal{"UNKNOWN_ACTION", std::string(texts::kErrStatisticsAction)});
  }
  StatisticsQuery query;
  const json* start = member(data, "start");
  const json* end = member(data, "end");
  if (!start || !start->is_string() || !end || !end->is_string()) return std::unexpected(bad_period());
  const auto start_at = parse_iso(start->get_ref<const std::string&>());
  const auto end_at = parse_iso(end->get_ref<const std::string&>());
  // Written as a negation so that NaN, which compares with nothing, is refused along with equal or
  // reversed ends.
  if (!start_at || !end_at || !(*start_at < *end_at)) return std::unexpected(bad_period());
  query.start = *start_at;
  query.end = *end_at;
  if (const json* boundaries = member(data, "boundaries")) {
    // N boundaries make N - 1 buckets, so two is the least. The upper limit also bounds the number
    // of points in the reply.
    if (!boundaries->is_array() || boundaries->size() < 2 || boundaries->size() > kMaxStatisticsBoundaries) {
      return std::unexpected(bad_period());
    }
    for (const json& b : *boundaries) {
      if (!b.is_number()) return std::unexpected(bad_period());
      const double value = b.get<double>();
      // Strictly rising limits rule out buckets of zero width and make the binary search in the
      // answer valid: 0, 60, 60 is refused at its third value.
      if (!std::isfinite(value) || (!query.boundaries.empty() && !(value > query.boundaries.back()))) {
        return std::unexpected(bad_period());
      }
      query.boundaries.push_back(value);
    }
    // The buckets must cover the window they describe (a second of slack for rounding).
    if (std::abs(query.boundaries.front() - query.start) > 1 || std::abs(query.boundaries.back() - query.end) > 1) {
      return std::unexpected(bad_period());
    }
  } else {
    query.boundaries = {query.start, query.end};
  }
  // An explicit null means the same as no session_id: every live counts.
  if (const json* session = member(data, "session_id"); session && !session->is_null()) {
    if (!session->is_string() || session->get_ref<const std::string&>().size() > kMaxSessionIdBytes) {
      return std::unexpected(Refusal{"INVALID_DATA", std::string(texts::kErrInvalidData)});
    }
    query.session_id = session->get<std::string>();
  }
  return query;
}

json answer_statistics_query(const std::vector<LiveSession>& sessions, const MinuteScan& scan,
                             const StatisticsQuery& query, std::int64_t now, bool recording_error) {
  const double from = query.boundaries.front();
  const double to = query.boundaries.back();
  const std::size_t buckets = query.boundaries.size() - 1;

  // The seen flag separates a bucket no minute fell into, sent as null, from one whose minutes
  // counted 0.
  struct Bucket {
    bool seen = false;
    Counters counters{};
    std::optional<std::uint64_t> viewers;
  };
  std::vector<Bucket> points(buckets);
  Counters totals{};
  std::optional<std::uint64_t> peak;
  std::uint64_t lives = 0;
  double seconds = 0;
  bool recording = false;
  std::vector<const LiveSession*> listed;

  for (const auto& session : sessions) {
    // Set before the filters, so it reports a running recording even when the query asks about
    // another live or period.
    if (session.status == "recording") recording = true;
    if (query.session_id && session.id != *query.session_id) continue;
    const std::int64_t last = session_end(session, now);
    // Touching edges are no overlap: for a window from 100 to 200, a live that ends at 100 or
    // starts at 200 is left out.
    if (!(static_cast<double>(session.started) < to) || !(static_cast<double>(last) > from)) continue;
    ++lives;
    listed.push_back(&session);
    // Counts only the part inside the window: a live from 50 to 150 in a window from 100 to 200
    // adds 50 seconds. The list of lives gives full lengths instead.
    seconds += std::max(0.0, std::min<double>(last, to) - std::max<double>(session.started, from));
  }

  // Minutes are only read when some live of the window can own them; an
  // unknown live or an empty period costs nothing.
  if (!listed.empty()) {
    const LiveSession* only = query.session_id ? listed.front() : nullptr;
    // Buckets are found by walking forward while the minutes come in time
    // order, and by a binary search when they jump back.
    std::size_t index = 0;
    scan(from, to, only, [&](std::int64_t, const MinuteSample& sample) {
      const double at = static_cast<double>(sample.minute);
      // Also keeps the bucket lookup in range, since a minute below the last boundary has a bucket
      // whose upper limit exists.
      if (at < from || at >= to) return;
      if (at < query.boundaries[index]) index = 0;
      if (!(at < query.boundaries[index + 1])) {
        // With boundaries 0, 60, 120, 180 and index 0, a minute at 60 steps to bucket 1. A minute
        // at 120 goes to the search, which finds 180 at position 3 and gives bucket 2.
        if (index + 2 < query.boundaries.size() && at < query.boundaries[index + 2]) {
          ++index;
        } else {
          const auto upper = std::upper_bound(query.boundaries.begin(), query.boundaries.end(), at);
          index = static_cast<std::size_t>(upper - query.boundaries.begin()) - 1;
        }
      }
      Bucket& bucket = points[index];
      bucket.seen = true;
      for (std::size_t i = 0; i < kCounterNames.size(); ++i) {
        bucket.counters[i] = saturating_add(bucket.counters[i], sample.counters[i]);
        totals[i] = saturating_add(totals[i], sample.counters[i]);
      }
      if (sample.viewers) {
        bucket.viewers = std::max(bucket.viewers.value_or(0), *sample.viewers);
        peak = std::max(peak.value_or(0), *sample.viewers);
      }
    });
  }

  json totals_json{{"lives", lives}, {"seconds", static_cast<std::uint64_t>(std::llround(seconds))}};
  for (std::size_t i = 0; i < kCounterNames.size(); ++i) totals_json[kCounterNames[i]] = totals[i];
  totals_json["viewers"] = peak ? json(*peak) : json(nullptr);

  json points_json = json::array();
  for (std::size_t b = 0; b < buckets; ++b) {
    json point{{"at", iso_utc(static_cast<std::int64_t>(std::floor(query.boundaries[b])))}};
    for (std::size_t i = 0; i < kCounterNames.size(); ++i) {
      point[kCounterNames[i]] = points[b].seen ? json(points[b].counters[i]) : json(nullptr);
    }
    point["viewers"] = points[b].viewers ? json(*points[b].viewers) : json(nullptr);
    points_json.push_back(std::move(point));
  }

  // Newest first; the id settles equal starts, so the order does not depend on the input order.
  std::sort(listed.begin(), listed.end(), [](const LiveSession* a, const LiveSession* b) {
    return a->started != b->started ? a->started > b->started : a->id < b->id;
  });
  json sessions_json = json::array();
  for (const LiveSession* session : listed) {
    const std::int64_t last = session_end(*session, now);
    const SessionTotals& t = session->totals;
    // Seconds are held at 0 or more before the cast, because a clock set back would otherwise turn
    // a negative length into a huge number. Totals here cover the whole live, not just the window.
    sessions_json.push_back(json{
        {"id", session->id},
        {"streamer", session->streamer},
        {"started", iso_utc(session->started)},
        {"ended", session->ended && session->status != "recording" ? iso_utc(*session->ended) : std::string()},
        {"last_seen", iso_utc(session->status == "recording" ? now : session->last_seen)},
        {"status", session->status},
        {"seconds", static_cast<std::uint64_t>(std::max<std::int64_t>(0, last - session->started))},
        {"totals", json{{"messages", t.messages}, {"follows", t.follows}, {"gifts", t.gifts}, {"coins", t.coins}}},
    });
  }

  return json{{"source", "real"},
              {"recording", recording},
              {"recording_error", recording_error},
              {"totals", std::move(totals_json)},
              {"points", std::move(points_json)},
              {"sessions", std::move(sessions_json)}};
}

}  // namespace vey
