/*
 * Keeps lives and their minutes in SQLite, mostly through statements prepared on first use and
 * then reused. A store comes only from open, which hands it over once the tables exist. write and
 * import_once each begin a transaction and run write_locked inside it, which itself never begins,
 * commits or rolls back. A new live's key passes through session.key: 0 before the insert,
 * negative while the transaction is open, positive once write has committed. The connection is
 * opened without SQLite's own mutex, so callers must not use one store from two threads at once.
 */
#include "statistics_store.h"

#include <sqlite3.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <string_view>

namespace vey {

namespace {

// Runs at each opening, and IF NOT EXISTS leaves existing tables as they are, so a column added
// here does not reach an older database by itself. The minutes key begins with the minute, and
// WITHOUT ROWID stores rows in key order, so a time range is read in order without a sort.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS sessions(
  key INTEGER PRIMARY KEY,
  id TEXT NOT NULL UNIQUE,
  streamer TEXT NOT NULL,
  started INTEGER NOT NULL,
  ended INTEGER,
  last_seen INTEGER NOT NULL,
  status TEXT NOT NULL,
  messages INTEGER NOT NULL DEFAULT 0,
  follows INTEGER NOT NULL DEFAULT 0,
  gifts INTEGER NOT NULL DEFAULT 0,
  coins INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS minutes(
  minute INTEGER NOT NULL,
  session INTEGER NOT NULL,
  messages INTEGER NOT NULL, follows INTEGER NOT NULL, joins INTEGER NOT NULL, coins INTEGER NOT NULL,
  likes INTEGER NOT NULL, gifts INTEGER NOT NULL, shares INTEGER NOT NULL,
  viewers INTEGER,
  PRIMARY KEY(minute, session)) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS imports(name TEXT PRIMARY KEY);
)sql";

// SQLite keeps signed 64-bit integers; a counter never gets near, but a
// hand-edited history could.
std::int64_t stored(std::uint64_t value) { return value > INT64_MAX ? INT64_MAX : static_cast<std::int64_t>(value); }
// A plain cast would turn -1 into the largest unsigned value, so negatives read as 0.
std::uint64_t loaded(std::int64_t value) { return value < 0 ? 0 : static_cast<std::uint64_t>(value); }

// SQLite keeps the latest error only, so take this text before running anything else on the
// connection, a ROLLBACK included.
std::string failure(sqlite3* db) { return db ? sqlite3_errmsg(db) : "sqlite"; }

// Resets a statement when it goes out of scope, whatever the road.
struct Reset {
  // The reset ends a read that stopped midway, which would otherwise keep its read transaction
  // open. Clearing the bindings puts all parameters back to NULL for the next use.
  sqlite3_stmt* statement;
  ~Reset() {
    if (statement) {
      sqlite3_reset(statement);
      sqlite3_clear_bindings(statement);
    }
  }
};

}  // namespace

std::expected<std::unique_ptr<StatisticsStore>, StatisticsStore::OpenFailure> StatisticsStore::open(
    const std::filesystem::path& path) {
  sqlite3* db = nullptr;
  // NOFOLLOW makes SQLite refuse a path that is a symbolic link.
  const int rc = sqlite3_open_v2(path.c_str(), &db,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW,
                                 nullptr);
  if (rc != SQLITE_OK) {
    // SQLite usually returns a handle even when opening fails, and it still has to be closed;
    // closing null does nothing.
    sqlite3_close(db);
    return std::unexpected(OpenFailure::Unusable);
  }
  // From here the store owns the handle, so each later return on failure closes it through the
  // destructor.
  std::unique_ptr<StatisticsStore> store(new StatisticsStore(db));
  // Waits up to two seconds for a lock held by another connection before a statement fails as
  // busy.
  sqlite3_busy_timeout(db, 2'000);
  // Keeps result codes in their short form, which the comparison with SQLITE_CORRUPT below needs.
  sqlite3_extended_result_codes(db, 0);
  // WAL: a minute's write appends to the journal and never blocks a reader;
  // synchronous NORMAL keeps every committed write across a crash of the
  // engine (only a power cut may lose the last ones).
  auto opened = store->exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;");
  if (opened) opened = store->exec(kSchema);
  if (!opened) {
    // SQLite reads the file only when a statement needs it, so a foreign file shows up here and
    // not at sqlite3_open_v2. The code is read before the return destroys the store and its
    // handle.
    const int code = sqlite3_errcode(db);
    return std::unexpected(code == SQLITE_NOTADB || code == SQLITE_CORRUPT ? OpenFailure::Corrupt
                                                                            : OpenFailure::Unusable);
  }
  return store;
}

// Statements go first, because sqlite3_close refuses to close a connection that still has some.
// Slots never used are null, which finalize ignores.
StatisticsStore::~StatisticsStore() {
  for (sqlite3_stmt* statement : {insert_session_, update_session_, upsert_minute_, scan_all_, scan_one_}) {
    sqlite3_finalize(statement);
  }
  sqlite3_close(db_);
}

// Takes several statements separated by semicolons and stops at the first that fails. The message
// belongs to SQLite's allocator, so it is copied and then freed with sqlite3_free.
std::expected<void, std::string> StatisticsStore::exec(const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    std::string text = message ? message : failure(db_);
    sqlite3_free(message);
    return std::unexpected(text);
  }
  return {};
}

// The slot is a reference to the member, so the statement stays there for later calls; after a
// failure it is null and the next call tries again. Once it is filled the sql argument is ignored,
// so give each slot one text only.
sqlite3_stmt* StatisticsStore::prepared(sqlite3_stmt*& slot, const char* sql) {
  if (!slot && sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &slot, nullptr) != SQLITE_OK) {
    slot = nullptr;
  }
  return slot;
}

std::vector<LiveSession> StatisticsStore::sessions() {
  std::vector<LiveSession> out;
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db_,
                         "SELECT key, id, streamer, started, ended, last_seen, status, messages, follows, gifts, coins "
                         "FROM sessions ORDER BY started, key",
                         -1, &statement, nullptr) != SQLITE_OK) {
    return out;
  }
  while (sqlite3_step(statement) == SQLITE_ROW) {
    LiveSession s;
    s.key = sqlite3_column_int64(statement, 0);
    // Copies the text at once, since SQLite's buffer does not outlive the next step.
    auto text = [&](int column) {
      const auto* value = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
      return value ? std::string(value) : std::string();
    };
    s.id = text(1);
    s.streamer = text(2);
    s.started = sqlite3_column_int64(statement, 3);
    // Reading NULL as an integer gives 0, which would pass for an end in 1970, so the type is
    // tested first.
    if (sqlite3_column_type(statement, 4) != SQLITE_NULL) s.ended = sqlite3_column_int64(statement, 4);
    s.last_seen = sqlite3_column_int64(statement, 5);
    s.status = text(6);
    s.totals = {loaded(sqlite3_column_int64(statement, 7)), loaded(sqlite3_column_int64(statement, 8)),
                loaded(sqlite3_column_int64(statement, 9)), loaded(sqlite3_column_int64(statement, 10))};
    out.push_back(std::move(s));
  }
  sqlite3_finalize(statement);
  return out;
}

// Closes every row marked as recording, a live in progress included, so it belongs before a new
// recording starts.
std::expected<int, std::string> StatisticsStore::interrupt_open_sessions() {
  auto done = exec("UPDATE sessions SET status = 'interrupted', ended = last_seen WHERE status = 'recording'");
  if (!done) return std::unexpected(done.error());
  return sqlite3_changes(db_);
}

std::expected<void, std::string> StatisticsStore::write_locked(LiveSession& session,
                                                               const std::vector<MinuteSample>& minutes) {
  const bool inserting = session.key == 0;
  // Both statements share parameters 1 to 9; the tenth is the id for an insert and the key for an
  // update. An update therefore never changes the id.
  sqlite3_stmt* row = inserting
                          ? prepared(insert_session_,
                                     "INSERT INTO sessions(streamer, started, ended, last_seen, status, messages, "
                                     "follows, gifts, coins, id) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)")
                          : prepared(update_session_,
                                     "UPDATE sessions SET streamer = ?1, started = ?2, ended = ?3, last_seen = ?4, "
                                     "status = ?5, messages = ?6, follows = ?7, gifts = ?8, coins = ?9 WHERE key = ?10");
  if (!row) return std::unexpected(failure(db_));
  {
    Reset reset{row};
    sqlite3_bind_text(row, 1, session.streamer.c_str(), static_cast<int>(session.streamer.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(row, 2, session.started);
    if (session.ended) sqlite3_bind_int64(row, 3, *session.ended);
    else sqlite3_bind_null(row, 3);
    sqlite3_bind_int64(row, 4, session.last_seen);
    sqlite3_bind_text(row, 5, session.status.c_str(), static_cast<int>(session.status.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(row, 6, stored(session.totals.messages));
    sqlite3_bind_int64(row, 7, stored(session.totals.follows));
    sqlite3_bind_int64(row, 8, stored(session.totals.gifts));
    sqlite3_bind_int64(row, 9, stored(session.totals.coins));
    if (inserting) sqlite3_bind_text(row, 10, session.id.c_str(), static_cast<int>(session.id.size()), SQLITE_TRANSIENT);
    else sqlite3_bind_int64(row, 10, session.key);
    if (sqlite3_step(row) != SQLITE_DONE) return std::unexpected(failure(db_));
  }
  // The key column is an INTEGER PRIMARY KEY, which in SQLite is the rowid itself.
  const std::int64_t key = inserting ? sqlite3_last_insert_rowid(db_) : session.key;

  // A stored minute is replaced, not added to, so callers pass full counts: 5 messages and then 8
  // for the same minute leave 8, not 13.
  sqlite3_stmt* minute = prepared(upsert_minute_,
                                  "INSERT OR REPLACE INTO minutes(minute, session, messages, follows, joins, coins, "
                                  "likes, gifts, shares, viewers) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
  if (!minute) return std::unexpected(failure(db_));
  for (const auto& sample : minutes) {
    Reset reset{minute};
    sqlite3_bind_int64(minute, 1, sample.minute);
    sqlite3_bind_int64(minute, 2, key);
    for (std::size_t i = 0; i < kCounterNames.size(); ++i) {
      // Parameters 1 and 2 hold the minute and the session, so Messages (0) goes to 3 and Shares
      // (6) to 9. The column list must keep the order of kCounterNames.
      sqlite3_bind_int64(minute, static_cast<int>(i) + 3, stored(sample.counters[i]));
    }
    if (sample.viewers) sqlite3_bind_int64(minute, 10, stored(*sample.viewers));
    else sqlite3_bind_null(minute, 10);
    if (sqlite3_step(minute) != SQLITE_DONE) return std::unexpected(failure(db_));
  }
  // The key is only taken once the transaction is sure to stand.
  if (inserting) session.key = -key;
  return {};
}

std::expected<void, std::string> StatisticsStore::write(LiveSession& session, const std::vector<MinuteSample>& minutes) {
  // IMMEDIATE takes the write lock now, so a competing writer is met before any row has changed.
  if (auto begun = exec("BEGIN IMMEDIATE"); !begun) return begun;
  auto written = write_locked(session, minutes);
  if (written) written = exec("COMMIT");
  if (!written) {
    // Needed after a failed COMMIT too, which can leave the transaction open. Its own result is
    // ignored so that the first error is the one returned.
    exec("ROLLBACK");
    // A new key 7 stands as -7 at this point; going back to 0 makes a retry insert the row again.
    if (session.key < 0) session.key = 0;
    return written;
  }
  if (session.key < 0) session.key = -session.key;
  return {};
}

// The import mark and the lives share one transaction: if a live fails, the mark is undone as well
// and a later run can try again.
std::expected<bool, std::string> StatisticsStore::import_once(std::vector<StoredLive> lives) {
  if (auto begun = exec("BEGIN IMMEDIATE"); !begun) return std::unexpected(begun.error());
  auto fail = [&](std::string text) -> std::expected<bool, std::string> {
    exec("ROLLBACK");
    return std::unexpected(std::move(text));
  };
  sqlite3_stmt* mark = nullptr;
  if (sqlite3_prepare_v2(db_, "INSERT OR IGNORE INTO imports(name) VALUES('statistics.json')", -1, &mark, nullptr) !=
      SQLITE_OK) {
    return fail(failure(db_));
  }
  const int rc = sqlite3_step(mark);
  sqlite3_finalize(mark);
  if (rc != SQLITE_DONE) return fail(failure(db_));
  // OR IGNORE changes no row when the mark is already there, which is how an earlier import is
  // recognised.
  if (sqlite3_changes(db_) == 0) {
    exec("ROLLBACK");
    return false;
  }
  for (auto& live : lives) {
    // An id already taken (a file copied back by hand) is skipped, not doubled.
    sqlite3_stmt* exists = nullptr;
    bool taken = false;
    if (sqlite3_prepare_v2(db_, "SELECT 1 FROM sessions WHERE id = ?1", -1, &exists, nullptr) == SQLITE_OK) {
      sqlite3_bind_text(exists, 1, live.session.id.c_str(), static_cast<int>(live.session.id.size()), SQLITE_TRANSIENT);
      taken = sqlite3_step(exists) == SQLITE_ROW;
    }
    sqlite3_finalize(exists);
    if (taken) continue;
    // Key 0 makes write_locked insert. The list was passed by value, so the negative keys it
    // leaves behind go no further.
    live.session.key = 0;
    if (auto written = write_locked(live.session, live.samples); !written) return fail(written.error());
  }
  if (auto done = exec("COMMIT"); !done) return fail(done.error());
  return true;
}

// The visitor must not start another scan of the same kind, because both would step the same
// shared statement.
void StatisticsStore::scan(double from, double to, std::optional<std::int64_t> session_key,
                           const std::function<void(std::int64_t, const MinuteSample&)>& visit) {
  sqlite3_stmt* statement =
      session_key ? prepared(scan_one_,
                             "SELECT session, minute, messages, follows, joins, coins, likes, gifts, shares, viewers "
                             "FROM minutes WHERE minute >= ?1 AND minute < ?2 AND session = ?3 ORDER BY minute")
                  : prepared(scan_all_,
                             "SELECT session, minute, messages, follows, joins, coins, likes, gifts, shares, viewers "
                             "FROM minutes WHERE minute >= ?1 AND minute < ?2 ORDER BY minute");
  if (!statement) return;
  Reset reset{statement};
  // Minutes are whole: the first one at or after `from`, the last one before `to`.
  const auto lower = static_cast<std::int64_t>(std::clamp(std::ceil(from), -9.0e18, 9.0e18));
  const auto upper = static_cast<std::int64_t>(std::clamp(std::ceil(to), -9.0e18, 9.0e18));
  sqlite3_bind_int64(statement, 1, lower);
  sqlite3_bind_int64(statement, 2, upper);
  if (session_key) sqlite3_bind_int64(statement, 3, *session_key);
  MinuteSample sample;
  while (sqlite3_step(statement) == SQLITE_ROW) {
    sample.minute = sqlite3_column_int64(statement, 1);
    for (std::size_t i = 0; i < kCounterNames.size(); ++i) {
      // The session and the minute come first, so Gifts (5) is read from column 7.
      sample.counters[i] = loaded(sqlite3_column_int64(statement, static_cast<int>(i) + 2));
    }
    // One sample serves all rows, so viewers must be cleared or the previous row's figure would
    // remain. A visitor that keeps a sample has to copy it.
    if (sqlite3_column_type(statement, 9) == SQLITE_NULL) sample.viewers.reset();
    else sample.viewers = loaded(sqlite3_column_int64(statement, 9));
    visit(sqlite3_column_int64(statement, 0), sample);
  }
}

}  // namespace vey
