/*
 * Keeps viewer accounts, credits, merges, backups, keys and event positions in one SQLite file. A
 * call borrows a connection through a Lease; writes made of several steps then lock writer_ and
 * open a Transaction, which rolls back unless commit() is reached. Operation ids recorded with
 * credits and merges let a repeated request return its first answer instead of acting twice. An
 * exception inside a call ends as Failure::Unavailable or an empty result. Commits note when the
 * write-ahead log has grown long, and the next connection handed back to the pool shortens it.
 */
#include "sqlite_storage.h"

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <stdexcept>
#include <utility>

#include "numbers.h"

namespace points {

namespace {

// Runs at every start, hence IF NOT EXISTS; editing a column here does not change a table that is
// already there. The account indexes are partial, so a query has to say merged_into IS NULL to use
// them. Names are not unique per streamer: a retired holder may stand beside a current one. The
// account fields of credits may be NULL because a cancelled id has none.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS streamers(
  name TEXT PRIMARY KEY,
  key_hash TEXT NOT NULL) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS accounts(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  streamer TEXT NOT NULL,
  username TEXT NOT NULL,
  username_lower TEXT NOT NULL,
  retired INTEGER NOT NULL DEFAULT 0,
  tiktok_user_id TEXT,
  points INTEGER NOT NULL DEFAULT 0,
  likes INTEGER NOT NULL DEFAULT 0,
  coins INTEGER NOT NULL DEFAULT 0,
  comments INTEGER NOT NULL DEFAULT 0,
  tickets INTEGER NOT NULL DEFAULT 0,
  attributes TEXT NOT NULL DEFAULT '{}',
  version INTEGER NOT NULL DEFAULT 1,
  merged_into INTEGER);
CREATE INDEX IF NOT EXISTS accounts_by_name ON accounts(streamer, username_lower) WHERE merged_into IS NULL;
CREATE INDEX IF NOT EXISTS accounts_by_platform_id ON accounts(streamer, tiktok_user_id)
  WHERE merged_into IS NULL AND tiktok_user_id IS NOT NULL;
CREATE TABLE IF NOT EXISTS credits(
  streamer TEXT NOT NULL,
  operation_id TEXT NOT NULL,
  status TEXT NOT NULL,
  account_id INTEGER,
  amount INTEGER,
  viewer_username TEXT,
  balance_after INTEGER,
  PRIMARY KEY(streamer, operation_id)) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS merges(
  streamer TEXT NOT NULL,
  operation_id TEXT NOT NULL,
  request TEXT NOT NULL,
  result TEXT NOT NULL,
  PRIMARY KEY(streamer, operation_id)) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS backups(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  streamer TEXT NOT NULL,
  merge_operation_id TEXT NOT NULL,
  created_at TEXT NOT NULL,
  content TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS sign_in_keys(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  streamer TEXT NOT NULL,
  key_hash TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS sign_in_keys_by_streamer ON sign_in_keys(streamer, id);
CREATE TABLE IF NOT EXISTS event_sources(
  streamer TEXT NOT NULL,
  source TEXT NOT NULL,
  last_seq INTEGER NOT NULL,
  PRIMARY KEY(streamer, source)) WITHOUT ROWID;
)sql";

// read_account() takes these by position, so the order here and the indexes there must change
// together. stored_account() appends merged_into and expects it at index 12, right after these
// twelve.
constexpr const char* kAccountColumns =
    "id, streamer, username, retired, tiktok_user_id, points, likes, coins, comments, tickets, attributes, version";

// Carries SQLite's message up to the catch at the end of a call, where the text is dropped and the
// caller learns just that the storage was unavailable.
struct Error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// One prepared statement; every step's error becomes an exception so that
// the transaction around it rolls back on one path.
class Statement {
 public:
  // If preparing fails the destructor does not run, but SQLite leaves stmt_ null in that case, so
  // there is nothing to finalize.
  Statement(sqlite3* db, const char* sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) throw Error(sqlite3_errmsg(db));
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  // A copy would finalize the same statement a second time.
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Parameters count from 1, matching ?1 in the SQL, while result columns count from 0. The binds
  // return the statement so that they can be chained.
  Statement& bind(int index, std::int64_t value) {
    check(sqlite3_bind_int64(stmt_, index, value));
    return *this;
  }
  Statement& bind(int index, const std::string& value) {
    // SQLITE_TRANSIENT has SQLite copy the bytes during the call, which is what allows binding
    // temporaries such as lower_ascii(name).
    check(sqlite3_bind_text(stmt_, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT));
    return *this;
  }
  // An empty optional is stored as NULL, which is not the same as an empty string.
  Statement& bind(int index, const std::optional<std::string>& value) {
    if (value) return bind(index, *value);
    check(sqlite3_bind_null(stmt_, index));
    return *this;
  }
  // True while there is a row.
  bool step() {
    // Waiting for a lock beyond the busy time-out also ends in the exception below.
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw Error(sqlite3_errmsg(db_));
  }
  // Steps until the statement is done and ignores rows. Writes need this call: binding alone
  // executes nothing.
  void run() {
    while (step()) {
    }
  }
  // Has to come before a statement is bound again, since SQLite refuses new values while it is
  // still in the middle of a run. The return code of the reset merely repeats the error of the
  // last step, which step() has already thrown. Clearing the bindings turns parameters that are
  // not set again into NULL.
  void reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
  std::int64_t integer(int column) const { return sqlite3_column_int64(stmt_, column); }
  bool is_null(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }
  std::string text(int column) const {
    // The text is fetched before its length because fetching may convert the value, and the length
    // has to be that of the converted text. NULL comes out as an empty string, so use is_null()
    // where the difference matters.
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column))) : std::string();
  }

 private:
  void check(int rc) {
    if (rc != SQLITE_OK) throw Error(sqlite3_errmsg(db_));
  }
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

// Runs several statements separated by semicolons, as the schema needs. SQLite allocates the
// message, so it is copied and freed before the throw.
void exec(sqlite3* db, const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    std::string text = message ? message : "sqlite error";
    sqlite3_free(message);
    throw Error(text);
  }
}

// BEGIN IMMEDIATE takes the write lock at once: a transaction never reads a
// row that another one changes before it commits.
class Transaction {
 public:
  explicit Transaction(sqlite3* db) : db_(db) { exec(db, "BEGIN IMMEDIATE"); }
  ~Transaction() {
    // Reached by an early return as well as by an exception. The result is ignored because a
    // destructor must not throw, least of all during unwinding.
    if (!done_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  void commit() {
    exec(db_, "COMMIT");
    // Set after COMMIT has succeeded; if it throws, the destructor still rolls back.
    done_ = true;
  }

 private:
  sqlite3* db_;
  bool done_ = false;
};

// Changes A to Z and nothing else, so the bytes of multi-byte UTF-8 characters stay as they are.
// Stored names and searched names must both pass through here, or username_lower stops matching.
std::string lower_ascii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// One row of accounts in memory, without merged_into: write_account() takes that as an argument,
// and stored_account() returns it beside the account.
struct Account {
  std::int64_t id = 0;
  std::string streamer, username;
  bool retired = false;
  std::optional<std::string> tiktok_user_id;
  std::int64_t points = 0, likes = 0, coins = 0, comments = 0, tickets = 0;
  json attributes = json::object();
  std::int64_t version = 0;
};

Account read_account(const Statement& s) {
  Account a;
  a.id = s.integer(0);
  a.streamer = s.text(1);
  a.username = s.text(2);
  a.retired = s.integer(3) != 0;
  if (!s.is_null(4)) a.tiktok_user_id = s.text(4);
  a.points = s.integer(5);
  a.likes = s.integer(6);
  a.coins = s.integer(7);
  a.comments = s.integer(8);
  a.tickets = s.integer(9);
  // Parsed without exceptions, and anything but an object reads as {}, so one unreadable row does
  // not make a whole search fail.
  a.attributes = json::parse(s.text(10), nullptr, false);
  if (!a.attributes.is_object()) a.attributes = json::object();
  a.version = s.integer(11);
  return a;
}

// Counters leave as decimal text because many JSON readers hold numbers as doubles, which are
// exact up to 2^53: 9007199254740993 would arrive as 9007199254740992.
json counters_json(std::int64_t points, std::int64_t likes, std::int64_t coins, std::int64_t comments,
                   std::int64_t tickets) {
  return json{{"points_balance", decimal(points)}, {"likes_count", decimal(likes)}, {"coins_count", decimal(coins)},
              {"comments_count", decimal(comments)}, {"tickets_count", decimal(tickets)}};
}

// Besides answering requests, this is the format in which backups and merge results are stored.
// saved_account() reads the same member names back, so renaming one here would keep earlier
// backups from being restored.
json account_json(const Account& a) {
  return json{{"id", decimal(a.id)},
              {"viewer_username", a.username},
              {"username_retired", a.retired},
              {"tiktok_user_id", a.tiktok_user_id ? json(*a.tiktok_user_id) : json(nullptr)},
              {"streamer", a.streamer},
              {"counters", counters_json(a.points, a.likes, a.coins, a.comments, a.tickets)},
              {"attributes", a.attributes},
              {"version", decimal(a.version)}};
}

// Only accounts still listed: one merged into another is kept for history
// and its backup, but no operation reaches it any more.
std::optional<Account> live_account(sqlite3* db, const std::string& streamer, std::int64_t id) {
  // The joined SQL is a temporary that ends with this statement; that is long enough, because
  // SQLite keeps its own copy of the text it prepares.
  Statement s(db, (std::string("SELECT ") + kAccountColumns +
                   " FROM accounts WHERE streamer = ?1 AND id = ?2 AND merged_into IS NULL")
                      .c_str());
  s.bind(1, streamer).bind(2, id);
  if (!s.step()) return std::nullopt;
  return read_account(s);
}

std::optional<std::int64_t> sum(std::int64_t a, std::int64_t b) { return checked_add(a, b); }

// The five counters of two accounts added, or nothing when one overflows.
std::optional<Account> added(const Account& a, const Account& b) {
  // Starting from a means that id, name, attributes and version are those of a, until merge()
  // replaces some of them.
  Account out = a;
  const auto p = sum(a.points, b.points), l = sum(a.likes, b.likes), c = sum(a.coins, b.coins),
             m = sum(a.comments, b.comments), t = sum(a.tickets, b.tickets);
  if (!p || !l || !c || !m || !t) return std::nullopt;
  out.points = *p;
  out.likes = *l;
  out.coins = *c;
  out.comments = *m;
  out.tickets = *t;
  return out;
}

// gmtime_r fills a local struct, whereas gmtime would share one buffer between threads. The
// fixed-width UTC text also sorts in order of time.
std::string utc_now() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm tm{};
  gmtime_r(&now, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

// The identity of a merge request: merge() stores this text and compares a repeat with it. The
// operation id is left out because it is the key of the row. Adding or renaming a member would
// make the repeat of an already stored merge look like a conflict.
json merge_request_json(const MergeRequest& r) {
  return json{{"first_id", r.first_id},         {"second_id", r.second_id},   {"first_version", r.first_version},
              {"second_version", r.second_version}, {"preserve_id", r.preserve_id}, {"final_username", r.final_username}};
}

// Overwrites the whole row with the account given, so the caller must have read it inside the same
// transaction and must raise the version itself.
void write_account(sqlite3* db, const Account& a, std::optional<std::int64_t> merged_into) {
  Statement s(db,
              "UPDATE accounts SET username = ?1, username_lower = ?2, retired = ?3, tiktok_user_id = ?4, points = ?5, "
              "likes = ?6, coins = ?7, comments = ?8, tickets = ?9, attributes = ?10, version = ?11, merged_into = ?12 "
              "WHERE id = ?13 AND streamer = ?14");
  s.bind(1, a.username).bind(2, lower_ascii(a.username)).bind(3, std::int64_t{a.retired ? 1 : 0});
  s.bind(4, a.tiktok_user_id).bind(5, a.points).bind(6, a.likes).bind(7, a.coins).bind(8, a.comments);
  s.bind(9, a.tickets).bind(10, a.attributes.dump()).bind(11, a.version);
  // Left unbound, parameter 12 is NULL, and the account is listed again. restore_backup() relies
  // on that to bring back an account that was merged away.
  if (merged_into) {
    s.bind(12, *merged_into);
  }
  s.bind(13, a.id).bind(14, a.streamer);
  s.run();
}

// How many pages the write-ahead log may hold before it is copied back into
// the database and started over (SQLite's own default point).
constexpr int kCheckpointPages = 1000;

// Called after every commit. It only notes that the log is long: the
// committing connection is still inside its COMMIT here, where a checkpoint
// that starts the log over is refused (SQLITE_LOCKED).
int note_long_log(void* due, sqlite3*, const char*, int pages) {
  // The pointer is checkpoint_due_, handed over in open_connection(). It is atomic because
  // connections commit on different threads.
  if (pages >= kCheckpointPages) static_cast<std::atomic<bool>*>(due)->store(true);
  // Another return value would make the COMMIT report an error although the data is already
  // committed.
  return SQLITE_OK;
}

// Turns exceptions into Failure::Unavailable. Refusals such as NotFound are returned, not thrown,
// and pass through unchanged. The locals of the body are destroyed before the failure is returned,
// so by then the transaction has rolled back and the connection is back with the pool.
template <class F>
auto guarded(F&& body) -> decltype(body()) {
  try {
    return body();
  } catch (const std::exception&) {
    return std::unexpected(Failure::Unavailable);
  }
}

}  // namespace

// A connection borrowed from the pool for one call.
class SqliteStorage::Lease {
 public:
  // If acquire() throws, no Lease exists and there is nothing to hand back.
  explicit Lease(SqliteStorage& owner) : owner_(owner), db_(owner.acquire()) {}
  // Statements and transactions are declared after the lease and so end before it; the pool gets
  // the connection back with nothing open on it.
  ~Lease() { owner_.release(db_); }
  sqlite3* get() const { return db_; }

 private:
  SqliteStorage& owner_;
  sqlite3* db_;
};

// Opening the first connection here makes an unusable file or a failing schema show at start-up
// instead of at the first request.
SqliteStorage::SqliteStorage(std::filesystem::path file) : file_(std::move(file)) {
  sqlite3* db = open_connection();
  try {
    exec(db, kSchema);
  } catch (...) {
    sqlite3_close(db);
    throw;
  }
  idle_.push_back(db);
}

// Closes the idle connections; a leased one is not in the list, so calls must have ended before
// the storage is destroyed.
SqliteStorage::~SqliteStorage() {
  for (sqlite3* db : idle_) sqlite3_close(db);
}

sqlite3* SqliteStorage::open_connection() {
  sqlite3* db = nullptr;
  // NOMUTEX leaves out SQLite's own lock around a connection. That is allowed because a lease
  // gives the connection to a single call at a time.
  if (sqlite3_open_v2(file_.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr) !=
      SQLITE_OK) {
    // SQLite usually hands out a handle even when opening fails, and the message belongs to it, so
    // the text is copied before the handle is closed.
    std::string message = db ? sqlite3_errmsg(db) : "cannot open";
    sqlite3_close(db);
    throw std::runtime_error("cannot open " + file_.string() + ": " + message);
  }
  sqlite3_busy_timeout(db, 30'000);
  try {
    // WAL lets readers go on while one writer commits; FULL makes every
    // commit durable before we answer it.
    exec(db, "PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL; PRAGMA foreign_keys = ON;");
    // Replaces SQLite's automatic checkpoint (see release()).
    sqlite3_wal_hook(db, note_long_log, &checkpoint_due_);
  } catch (...) {
    sqlite3_close(db);
    throw;
  }
  return db;
}

// Hands out the connection returned last. With none idle it opens another one instead of waiting,
// and does so after the lock is gone, so a slow open does not hold up other calls.
sqlite3* SqliteStorage::acquire() {
  {
    std::lock_guard lock(mutex_);
    if (!idle_.empty()) {
      sqlite3* db = idle_.back();
      idle_.pop_back();
      return db;
    }
  }
  return open_connection();
}

void SqliteStorage::release(sqlite3* db) {
  // The exchange clears the flag in one step, so when several connections come back together just
  // one of them does the checkpoint.
  if (checkpoint_due_.exchange(false)) {
    // SQLite's automatic checkpoint is PASSIVE: it copies what it can but
    // never starts the log over while a reader is still on it, and with
    // requests reading all the time there always is one, so under a live
    // the log only grew. A TRUNCATE checkpoint waits (within the busy
    // time-out) for the readers of the moment, which are short, then
    // empties the file; readers that begin meanwhile read the database
    // itself, so the wait ends. This process's writers wait on the writer
    // lock meanwhile. If it still fails it has copied what it could, and
    // the next long log tries again.
    std::lock_guard writing(writer_);
    if (sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr) != SQLITE_OK) {
      // Raised again because the exchange above has cleared it; the next connection returned
      // repeats the attempt.
      checkpoint_due_ = true;
    }
  }
  std::lock_guard lock(mutex_);
  // Up to 32 idle connections are kept; those beyond that, left from a burst of calls, are closed.
  if (idle_.size() < 32) {
    idle_.push_back(db);
  } else {
    sqlite3_close(db);
  }
}

// An unknown streamer and a failed read both give nothing, so a storage error counts as having no
// key.
std::optional<std::string> SqliteStorage::key_hash(const std::string& streamer) {
  try {
    Lease lease(*this);
    Statement s(lease.get(), "SELECT key_hash FROM streamers WHERE name = ?1");
    s.bind(1, streamer);
    if (!s.step()) return std::nullopt;
    return s.text(0);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

Result<void> SqliteStorage::set_key_hash(const std::string& streamer, const std::string& hash) {
  return guarded([&]() -> Result<void> {
    Lease lease(*this);
    // A single statement is a transaction of its own, so none is opened here. A name already
    // present has its hash replaced.
    Statement s(lease.get(),
                "INSERT INTO streamers(name, key_hash) VALUES(?1, ?2) ON CONFLICT(name) DO UPDATE SET key_hash = ?2");
    s.bind(1, streamer).bind(2, hash).run();
    return {};
  });
}

namespace {

// A streamer signs in on a few computers; a key of a sign-in older than
// this many later ones stops working.
constexpr std::int64_t kSignInKeysKept = 10;

}  // namespace

// Returns the newest first. The limit repeats what add_sign_in_key_hash() prunes to, so lowering
// kSignInKeysKept takes effect without waiting for the next sign-in.
std::vector<std::string> SqliteStorage::sign_in_key_hashes(const std::string& streamer) {
  std::vector<std::string> out;
  try {
    Lease lease(*this);
    Statement s(lease.get(), "SELECT key_hash FROM sign_in_keys WHERE streamer = ?1 ORDER BY id DESC LIMIT ?2");
    s.bind(1, streamer).bind(2, kSignInKeysKept);
    while (s.step()) out.push_back(s.text(0));
  } catch (const std::exception&) {
    // A read that breaks off midway gives no keys instead of some of them.
    out.clear();
  }
  return out;
}

Result<void> SqliteStorage::add_sign_in_key_hash(const std::string& streamer, const std::string& hash) {
  return guarded([&]() -> Result<void> {
    Lease lease(*this);
    sqlite3* db = lease.get();
    // Taken after the lease on purpose. Locals end in reverse order, and release() may lock
    // writer_ itself for a checkpoint; a lease declared after this lock would be returned while it
    // is still held, and the thread would wait for itself.
    std::lock_guard writing(writer_);
    Transaction tx(db);
    Statement add(db, "INSERT INTO sign_in_keys(streamer, key_hash) VALUES(?1, ?2)");
    add.bind(1, streamer).bind(2, hash).run();
    // The new key counts among those kept: with ten stored, an eleventh makes the subquery list
    // the ten highest ids, and the oldest row goes. Insertion and pruning commit together.
    Statement prune(db,
                    "DELETE FROM sign_in_keys WHERE streamer = ?1 AND id NOT IN "
                    "(SELECT id FROM sign_in_keys WHERE streamer = ?1 ORDER BY id DESC LIMIT ?2)");
    prune.bind(1, streamer).bind(2, kSignInKeysKept).run();
    tx.commit();
    return {};
  });
}

Result<json> SqliteStorage::search(const std::string& streamer, const std::string& prefix, int limit) {
  return guarded([&]() -> Result<json> {
    Lease lease(*this);
    // A range on the lower-case name: every name that starts with the prefix
    // sorts between the prefix and the prefix followed by a 0xFF byte, which
    // valid UTF-8 never holds.
    Statement s(lease.get(), (std::string("SELECT ") + kAccountColumns +
                              " FROM accounts WHERE streamer = ?1 AND merged_into IS NULL AND username_lower >= ?2 "
                              "AND username_lower < ?3 ORDER BY username_lower, id LIMIT ?4")
                                 .c_str());
    // The prefix "An" searches from "an" up to, but not including, "an" followed by 0xFF. An empty
    // prefix lists from the first name on. Accounts with the same name follow each other by id, so
    // the order is the same on each call.
    const std::string low = lower_ascii(prefix);
    s.bind(1, streamer).bind(2, low).bind(3, low + "\xFF").bind(4, std::int64_t{limit});
    json out = json::array();
    while (s.step()) out.push_back(account_json(read_account(s)));
    return out;
  });
}

Result<json> SqliteStorage::account(const std::string& streamer, std::int64_t id) {
  return guarded([&]() -> Result<json> {
    Lease lease(*this);
    // An account of another streamer, or one merged away, is answered like an id that does not
    // exist.
    const auto a = live_account(lease.get(), streamer, id);
    if (!a) return std::unexpected(Failure::NotFound);
    return account_json(*a);
  });
}

namespace {

// Builds the first answer and the repeated one alike, so that they differ in the duplicate member
// alone.
json credit_answer(const std::string& operation_id, bool duplicate, std::int64_t account_id,
                   const std::string& username, std::int64_t amount, std::int64_t balance) {
  return json{{"operation_id", operation_id}, {"duplicate", duplicate},           {"status", "applied"},
              {"account_id", decimal(account_id)}, {"viewer_username", username}, {"amount", decimal(amount)},
              {"points_balance", decimal(balance)}};
}

}  // namespace

// Adds points at most once per streamer and operation id. The id is looked up before the account,
// so a repeat gets its answer even if the account has since been merged away. An early return
// leaves the transaction uncommitted and the tables as they were.
Result<json> SqliteStorage::credit(const std::string& streamer, const CreditRequest& request) {
  Result<json> answer = guarded([&]() -> Result<json> {
    Lease lease(*this);
    sqlite3* db = lease.get();
    std::lock_guard writing(writer_);
    Transaction tx(db);
    Statement known(db,
                    "SELECT status, account_id, amount, viewer_username, balance_after FROM credits "
                    "WHERE streamer = ?1 AND operation_id = ?2");
    known.bind(1, streamer).bind(2, request.operation_id);
    if (known.step()) {
      // Tested before the comparison: a cancelled row has NULL for account and amount, which would
      // read as 0 and come out as a conflict.
      if (known.text(0) == "cancelled") return std::unexpected(Failure::Cancelled);
      // The same id with another account or amount is a different request, not a repeat, and must
      // not get the stored answer.
      if (known.integer(1) != request.account_id || known.integer(2) != request.amount) {
        return std::unexpected(Failure::Conflict);
      }
      // Answers the balance as it was right after the original credit. If 50 points brought 100 to
      // 150 and later credits made it 220, the repeat still says 150.
      return credit_answer(request.operation_id, true, known.integer(1), known.text(3), known.integer(2),
                           known.integer(4));
    }
    auto account = live_account(db, streamer, request.account_id);
    if (!account) return std::unexpected(Failure::NotFound);
    const auto balance = checked_add(account->points, request.amount);
    if (!balance) return std::unexpected(Failure::Overflow);
    // The new balance and the record of the operation commit together; with one of them missing, a
    // repeat would pay twice or not at all. The raised version makes an earlier merge preview
    // stale.
    Statement update(db, "UPDATE accounts SET points = ?1, version = version + 1 WHERE id = ?2");
    update.bind(1, *balance).bind(2, account->id).run();
    Statement record(db,
                     "INSERT INTO credits(streamer, operation_id, status, account_id, amount, viewer_username, "
                     "balance_after) VALUES(?1, ?2, 'applied', ?3, ?4, ?5, ?6)");
    record.bind(1, streamer).bind(2, request.operation_id).bind(3, account->id).bind(4, request.amount);
    record.bind(5, account->username).bind(6, *balance).run();
    tx.commit();
    return credit_answer(request.operation_id, false, account->id, account->username, request.amount, *balance);
  });
  // Runs after guarded() has returned, when the transaction, writer_ and the lease are gone, so
  // the hook may call the storage again. A duplicate changed nothing and is not announced.
  if (answer && !(*answer)["duplicate"].get<bool>() && after_commit) after_commit("credit");
  return answer;
}

// Reads without closing the id: after NotFound, a credit with this id can still arrive and be
// applied, unlike after cancel_credit(). An applied credit is marked as a duplicate because its id
// is already used.
Result<json> SqliteStorage::credit_status(const std::string& streamer, const std::string& operation_id) {
  return guarded([&]() -> Result<json> {
    Lease lease(*this);
    Statement s(lease.get(),
                "SELECT status, account_id, amount, viewer_username, balance_after FROM credits "
                "WHERE streamer = ?1 AND operation_id = ?2");
    s.bind(1, streamer).bind(2, operation_id);
    if (!s.step()) return std::unexpected(Failure::NotFound);
    if (s.text(0) == "cancelled") return json{{"operation_id", operation_id}, {"status", "cancelled"}};
    return credit_answer(operation_id, true, s.integer(1), s.text(3), s.integer(2), s.integer(4));
  });
}

// Three outcomes: an id already cancelled answers the same again, an applied credit is reported
// and left in place, and an unknown id is closed. Looking and closing share one write transaction,
// so a credit cannot slip in between.
Result<json> SqliteStorage::cancel_credit(const std::string& streamer, const std::string& operation_id) {
  return guarded([&]() -> Result<json> {
    Lease lease(*this);
    sqlite3* db = lease.get();
    std::lock_guard writing(writer_);
    Transaction tx(db);
    Statement s(db,
                "SELECT status, amount, viewer_username, balance_after FROM credits "
                "WHERE streamer = ?1 AND operation_id = ?2");
    s.bind(1, streamer).bind(2, operation_id);
    if (s.step()) {
      if (s.text(0) == "cancelled") return json{{"operation_id", operation_id}, {"status", "cancelled"}};
      return json{{"operation_id", operation_id},
                  {"status", "applied"},
                  {"credit",
                   {{"viewer_username", s.text(2)},
                    {"amount", decimal(s.integer(1))},
                    {"points_balance", decimal(s.integer(3))}}}};
    }
    // Closing the id keeps a credit still on its way from landing later.
    Statement close(db, "INSERT INTO credits(streamer, operation_id, status) VALUES(?1, ?2, 'cancelled')");
    close.bind(1, streamer).bind(2, operation_id).run();
    tx.commit();
    return json{{"operation_id", operation_id}, {"status", "cancelled"}};
  });
}

// Writes nothing. The versions in the accounts returned are the ones merge() expects back, and the
// totals are added up by the same function.
Result<json> SqliteStorage::merge_preview(const std::string& streamer, std::int64_t first, std::int64_t second) {
  return guarded([&]() -> Result<json> {
    if (first == second) return std::unexpected(Failure::SameAccount);
    Lease lease(*this);
    const auto a = live_account(lease.get(), streamer, first);
    const auto b = live_account(lease.get(), streamer, second);
    if (!a || !b) return std::unexpected(Failure::NotFound);
    const auto total = added(*a, *b);
    if (!total) return std::unexpected(Failure::Overflow);
    return json{{"accounts", json::array({account_json(*a), account_json(*b)})},
                {"totals", counters_json(total->points, total->likes, total->coins, total->comments, total->tickets)}};
  });
}

// Folds the second account into the first. The first id survives whatever preserve_id and
// final_username say; these choose whose attributes and whose name the result carries. Backup,
// both account rows and the stored result are written in one transaction, so a failure leaves none
// of them.
Result<json> SqliteStorage::merge(const std::string& streamer, const MergeRequest& request) {
  Result<json> answer = guarded([&]() -> Result<json> {
    if (request.first_id == request.second_id) return std::unexpected(Failure::SameAccount);
    Lease lease(*this);
    sqlite3* db = lease.get();
    std::lock_guard writing(writer_);
    Transaction tx(db);
    const std::string wanted = merge_request_json(request).dump();
    // Looked up before the accounts: after a successful merge the second one is no longer listed,
    // and a repeat would be refused as stale instead of getting its answer.
    Statement known(db, "SELECT request, result FROM merges WHERE streamer = ?1 AND operation_id = ?2");
    known.bind(1, streamer).bind(2, request.operation_id);
    if (known.step()) {
      if (known.text(0) != wanted) return std::unexpected(Failure::Conflict);
      json stored = json::parse(known.text(1));
      // The stored result has no such member; it is set on the way out, here and after the first
      // run.
      stored["duplicate"] = true;
      return stored;
    }
    auto a = live_account(db, streamer, request.first_id);
    auto b = live_account(db, streamer, request.second_id);
    if (!a || !b) {
      // An account merged away since the preview is a change, not an unknown account.
      Statement stored(db, "SELECT count(*) FROM accounts WHERE streamer = ?1 AND id IN (?2, ?3)");
      stored.bind(1, streamer).bind(2, request.first_id).bind(3, request.second_id);
      stored.step();
      // The count includes accounts merged away, so 2 means that both ids exist and at least one
      // of them is no longer listed.
      return std::unexpected(stored.integer(0) == 2 ? Failure::Stale : Failure::NotFound);
    }
    // A credit, event or rename since the preview has raised a version, so the totals the streamer
    // confirmed would no longer be right.
    if (a->version != request.first_version || b->version != request.second_version) {
      return std::unexpected(Failure::Stale);
    }
    if (request.preserve_id != a->id && request.preserve_id != b->id) return std::unexpected(Failure::Invalid);
    if (request.final_username != a->username && request.final_username != b->username) {
      return std::unexpected(Failure::Invalid);
    }
    auto merged = added(*a, *b);
    if (!merged) return std::unexpected(Failure::Overflow);

    Statement save_backup(db,
                          "INSERT INTO backups(streamer, merge_operation_id, created_at, content) "
                          "VALUES(?1, ?2, ?3, ?4)");
    // The order matters: restore_backup() takes element 0 as the account that was kept and element
    // 1 as the one merged away.
    const json content = json::array({account_json(*a), account_json(*b)});
    save_backup.bind(1, streamer).bind(2, request.operation_id).bind(3, utc_now()).bind(4, content.dump()).run();
    // Has to be read before the insertion into merges further down, which replaces the last row id
    // of this connection.
    const std::int64_t backup_id = sqlite3_last_insert_rowid(db);

    const Account& preserved = request.preserve_id == a->id ? *a : *b;
    // When both accounts have the same name, the first one decides, and its retired mark goes
    // along with the name.
    const Account& named = request.final_username == a->username ? *a : *b;
    merged->attributes = preserved.attributes;
    merged->username = named.username;
    merged->retired = named.retired;
    // The merged account starts with the platform id of the first; the second one's is used when
    // the first has none.
    if (!merged->tiktok_user_id) merged->tiktok_user_id = b->tiktok_user_id;
    merged->version = a->version + 1;
    write_account(db, *merged, std::nullopt);
    // The second account keeps its name and counters in the table; the version and the reference
    // to the first account are what change.
    Account gone = *b;
    gone.version = b->version + 1;
    write_account(db, gone, a->id);

    json result{{"operation_id", request.operation_id},
                {"account", account_json(*merged)},
                {"username", merged->username},
                {"totals", counters_json(merged->points, merged->likes, merged->coins, merged->comments,
                                         merged->tickets)},
                {"backup_id", decimal(backup_id)}};
    Statement record(db, "INSERT INTO merges(streamer, operation_id, request, result) VALUES(?1, ?2, ?3, ?4)");
    record.bind(1, streamer).bind(2, request.operation_id).bind(3, wanted).bind(4, result.dump()).run();
    tx.commit();
    result["duplicate"] = false;
    return result;
  });
  if (answer && !(*answer)["duplicate"].get<bool>() && after_commit) after_commit("merge");
  return answer;
}

// Lists the newest 200 with just the names out of the stored accounts; backup() returns the full
// content of one.
Result<json> SqliteStorage::backups(const std::string& streamer) {
  return guarded([&]() -> Result<json> {
    Lease lease(*this);
    Statement s(lease.get(),
                "SELECT id, merge_operation_id, created_at, content FROM backups WHERE streamer = ?1 "
                "ORDER BY id DESC LIMIT 200");
    s.bind(1, streamer);
    json out = json::array();
    while (s.step()) {
      const json content = json::parse(s.text(3));
      json names = json::array();
      for (const json& account : content) names.push_back(account["viewer_username"]);
      out.push_back(json{{"backup_id", decimal(s.integer(0))},
                         {"merge_operation_id", s.text(1)},
                         {"created_at", s.text(2)},
                         {"usernames", names}});
    }
    return out;
  });
}

Result<json> SqliteStorage::backup(const std::string& streamer, std::int64_t backup_id) {
  return guarded([&]() -> Result<json> {
    Lease lease(*this);
    // The streamer is part of the condition, so the id of another streamer's backup is answered as
    // not found.
    Statement s(lease.get(),
                "SELECT merge_operation_id, created_at, content FROM backups WHERE streamer = ?1 AND id = ?2");
    s.bind(1, streamer).bind(2, backup_id);
    if (!s.step()) return std::unexpected(Failure::NotFound);
    return json{{"backup_id", decimal(backup_id)},
                {"streamer", streamer},
                {"merge_operation_id", s.text(0)},
                {"created_at", s.text(1)},
                {"accounts", json::parse(s.text(2))}};
  });
}

namespace {

// An account as a backup or a merge's answer holds it.
Account saved_account(const json& saved, const std::string& streamer) {
  // Reads back what account_json() wrote. A missing member throws, which restore_backup() turns
  // into Unavailable. The streamer comes from the caller, whose query already selected by it.
  Account a;
  a.id = *parse_count(saved.at("id").get<std::string>());
  a.streamer = streamer;
  a.username = saved.at("viewer_username");
  a.retired = saved.at("username_retired");
  if (saved.at("tiktok_user_id").is_string()) a.tiktok_user_id = saved["tiktok_user_id"].get<std::string>();
  const json& c = saved.at("counters");
  a.points = *parse_count(c.at("points_balance").get<std::string>());
  a.likes = *parse_count(c.at("likes_count").get<std::string>());
  a.coins = *parse_count(c.at("coins_count").get<std::string>());
  a.comments = *parse_count(c.at("comments_count").get<std::string>());
  a.tickets = *parse_count(c.at("tickets_count").get<std::string>());
  a.attributes = saved.at("attributes");
  a.version = *parse_count(saved.at("version").get<std::string>());
  return a;
}

// Any stored account, merged away or not, with what it was merged into.
std::optional<std::pair<Account, std::optional<std::int64_t>>> stored_account(sqlite3* db, const std::string& streamer,
                                                                              std::int64_t id) {
  Statement s(db, (std::string("SELECT ") + kAccountColumns + ", merged_into FROM accounts WHERE streamer = ?1 AND id = ?2")
                      .c_str());
  s.bind(1, streamer).bind(2, id);
  if (!s.step()) return std::nullopt;
  std::optional<std::int64_t> into;
  // Index 12 is the column added after kAccountColumns; it is empty for an account that is still
  // listed.
  if (!s.is_null(12)) into = s.integer(12);
  return std::pair{read_account(s), into};
}

// True when another listed account, not retired, holds the name.
bool name_taken(sqlite3* db, const std::string& streamer, const std::string& name, std::int64_t a, std::int64_t b) {
  // The two accounts being separated are left out because they may share a name with each other.
  // Retired holders do not count, since their claim to the name is unconfirmed.
  Statement s(db,
              "SELECT 1 FROM accounts WHERE streamer = ?1 AND username_lower = ?2 AND merged_into IS NULL "
              "AND retired = 0 AND id <> ?3 AND id <> ?4 LIMIT 1");
  s.bind(1, streamer).bind(2, lower_ascii(name)).bind(3, a).bind(4, b);
  return s.step();
}

}  // namespace

// A merge is undone as a compensating change rather than by writing the
// backup over the accounts: the kept account gives back exactly what the
// merge brought into it, so every credit, event or rename that reached it
// afterwards stays. What cannot be kept that way (the account merged again
// since, or the merge already undone) refuses the restore and says so.
std::expected<json, RestoreRefusal> SqliteStorage::restore_backup(const std::string& streamer, std::int64_t backup_id) {
  // Catches for itself instead of using guarded(), because its error type also carries the reasons
  // for a refusal.
  try {
    Lease lease(*this);
    sqlite3* db = lease.get();
    std::lock_guard writing(writer_);
    Transaction tx(db);
    Statement s(db, "SELECT content, merge_operation_id FROM backups WHERE streamer = ?1 AND id = ?2");
    s.bind(1, streamer).bind(2, backup_id);
    if (!s.step()) return std::unexpected(RestoreRefusal{Failure::NotFound, {}});
    const json content = json::parse(s.text(0));
    const std::string operation = s.text(1);
    const Account was_kept = saved_account(content.at(0), streamer);
    const Account was_gone = saved_account(content.at(1), streamer);
    Statement m(db, "SELECT result FROM merges WHERE streamer = ?1 AND operation_id = ?2");
    m.bind(1, streamer).bind(2, operation);
    if (!m.step()) return std::unexpected(RestoreRefusal{Failure::NotFound, {}});
    // The kept account as it was right after the merge. Comparing it with today's row shows which
    // values have been changed since.
    const Account merged = saved_account(json::parse(m.text(0)).at("account"), streamer);

    const auto kept = stored_account(db, streamer, was_kept.id);
    const auto gone = stored_account(db, streamer, was_gone.id);
    if (!kept || !gone) return std::unexpected(RestoreRefusal{Failure::NotFound, {}});
    const std::string kept_name = "@" + kept->first.username, gone_name = "@" + gone->first.username;
    // Reasons are collected instead of returning at the first, so the streamer sees all the
    // obstacles at once.
    std::vector<std::string> lost;
    // An empty reference also differs from the id, so an account that is listed again is caught
    // here. That is what stops a second restore of the same backup.
    if (gone->second != was_kept.id) {
      lost.push_back(gone_name + " is no longer merged into " + kept_name +
                     ": this merge was already undone, restoring again would take that account away.");
    }
    if (kept->second) {
      const auto into = stored_account(db, streamer, *kept->second);
      lost.push_back(kept_name + " was merged into @" + (into ? into->first.username : decimal(*kept->second)) +
                     " after this backup: restoring would undo that later merge.");
    }
    Account now = kept->first;
    // The pointer to a member lets one loop treat the five counters alike, with the name used in
    // the message.
    struct Counter {
      const char* name;
      std::int64_t Account::*field;
    };
    for (const Counter c : {Counter{"points", &Account::points}, Counter{"likes", &Account::likes},
                            Counter{"coins", &Account::coins}, Counter{"messages", &Account::comments},
                            Counter{"tickets", &Account::tickets}}) {
      // Say 100 points took in 40 and 25 came later: 165 gives back 40, leaving 125 and 40. With
      // just 30 left the subtraction would go below zero, so it becomes a reason to refuse.
      if (now.*c.field < was_gone.*c.field) {
        lost.push_back(kept_name + " has " + decimal(now.*c.field) + " " + c.name + ", fewer than the " +
                       decimal(was_gone.*c.field) + " the merge brought: restoring would lose the difference.");
      } else {
        now.*c.field -= was_gone.*c.field;
      }
    }
    // Some counters of now may already be reduced here, but only in memory; nothing has been
    // written yet.
    if (!lost.empty()) return std::unexpected(RestoreRefusal{Failure::Stale, std::move(lost)});

    // What the merge set and nothing changed since goes back; a later change stays.
    if (now.username == merged.username && now.retired == merged.retired) {
      // Name and retired mark go back together. If either was changed after the merge, both stay
      // as they are now.
      now.username = was_kept.username;
      now.retired = was_kept.retired;
    }
    // If the kept account had no platform id and received the other's in the merge, it loses it
    // again here; otherwise both accounts would claim the same viewer.
    if (now.tiktok_user_id == merged.tiktok_user_id) now.tiktok_user_id = was_kept.tiktok_user_id;
    if (now.attributes == merged.attributes) now.attributes = was_kept.attributes;
    // New versions, so that a preview made before the restore is stale.
    now.version = kept->first.version + 1;
    // Counters, name and attributes come from the backup, but the version continues from the
    // current row: saved at 5 and merged away at 6, it comes back at 7. A version therefore does
    // not repeat with different content.
    Account back = was_gone;
    back.version = gone->first.version + 1;
    // A name someone else took meanwhile has to be confirmed, as after a rename.
    if (name_taken(db, streamer, now.username, now.id, back.id)) now.retired = true;
    if (name_taken(db, streamer, back.username, now.id, back.id)) back.retired = true;
    // Both rows are written without a merged_into, which lists the second account again.
    write_account(db, now, std::nullopt);
    write_account(db, back, std::nullopt);
    tx.commit();
    return json::array({account_json(now), account_json(back)});
  } catch (const std::exception&) {
    return std::unexpected(RestoreRefusal{Failure::Unavailable, {}});
  }
}

// Applies a batch in one transaction and returns the last sequence number handled. Each new event
// finds its account by platform id, then by name, or creates one, and then adds to the counters.
// The number is saved with the changes, so a batch sent twice counts once: after 12, the events
// 11, 12 and 13 add just 13. Events must be in ascending order, since one numbered below its
// predecessor is skipped.
Result<std::int64_t> SqliteStorage::apply_events(const std::string& streamer, const std::string& source,
                                                 const std::vector<LiveEvent>& events) {
  return guarded([&]() -> Result<std::int64_t> {
    Lease lease(*this);
    sqlite3* db = lease.get();
    std::lock_guard writing(writer_);
    Transaction tx(db);
    std::int64_t last = 0;
    {
      Statement s(db, "SELECT last_seq FROM event_sources WHERE streamer = ?1 AND source = ?2");
      s.bind(1, streamer).bind(2, source);
      // A source seen for the first time starts from 0, so its events must be numbered from 1.
      if (s.step()) last = s.integer(0);
    }
    // The statements are prepared once for the batch and reused per event, which is why each use
    // below begins with reset().
    Statement by_platform_id(db,
                             "SELECT id, username FROM accounts WHERE streamer = ?1 AND tiktok_user_id = ?2 "
                             "AND merged_into IS NULL ORDER BY id LIMIT 1");
    // Several accounts may share a name. Sorting by retired first prefers the confirmed holder,
    // then the oldest.
    Statement by_name(db,
                      "SELECT id FROM accounts WHERE streamer = ?1 AND username_lower = ?2 AND merged_into IS NULL "
                      "ORDER BY retired, id LIMIT 1");
    // With a platform id, a name only leads to an account that has none yet:
    // one holding another id is another person, whose balance the name
    // must not bring along.
    Statement by_name_without_id(db,
                                 "SELECT id FROM accounts WHERE streamer = ?1 AND username_lower = ?2 AND merged_into "
                                 "IS NULL AND tiktok_user_id IS NULL ORDER BY retired, id LIMIT 1");
    Statement create(db,
                     "INSERT INTO accounts(streamer, username, username_lower, tiktok_user_id) VALUES(?1, ?2, ?3, ?4)");
    // Clears the retired mark as well, because an event carrying the platform id confirms who
    // holds the name.
    Statement rename(db, "UPDATE accounts SET username = ?1, username_lower = ?2, retired = 0, version = version + 1 "
                         "WHERE id = ?3");
    // Spares the account given as ?3. Accounts already retired are left out so that their versions
    // do not rise for nothing.
    Statement retire(db,
                     "UPDATE accounts SET retired = 1, version = version + 1 WHERE streamer = ?1 AND "
                     "username_lower = ?2 AND id <> ?3 AND merged_into IS NULL AND retired = 0");
    Statement set_platform_id(db, "UPDATE accounts SET tiktok_user_id = ?1 WHERE id = ?2 AND tiktok_user_id IS NULL");
    // Counters of a live saturate at the storage limit instead of refusing
    // the batch: a live's events cannot be sent back.
    Statement bump(db,
                   "UPDATE accounts SET points = points + min(?1, 9223372036854775807 - points), "
                   "likes = likes + min(?2, 9223372036854775807 - likes), "
                   "coins = coins + min(?3, 9223372036854775807 - coins), "
                   "comments = comments + min(?4, 9223372036854775807 - comments), version = version + 1 WHERE id = ?5");
    for (const LiveEvent& e : events) {
      if (e.seq <= last) continue;
      last = e.seq;
      const std::string lower = lower_ascii(e.viewer_username);
      std::optional<std::int64_t> id;
      if (e.tiktok_user_id) {
        by_platform_id.reset();
        by_platform_id.bind(1, streamer).bind(2, *e.tiktok_user_id);
        if (by_platform_id.step()) {
          id = by_platform_id.integer(0);
          // Compared in lower case, so a change of capitals alone is not a rename, and the stored
          // spelling stays.
          if (lower_ascii(by_platform_id.text(1)) != lower) {
            // The viewer changed their user name: another account still
            // holding it must have its name confirmed.
            retire.reset();
            // Retires the other holder and then renames, so one confirmed account is left with the
            // name. The id was copied out of the lookup beforehand.
            retire.bind(1, streamer).bind(2, lower).bind(3, *id).run();
            rename.reset();
            rename.bind(1, e.viewer_username).bind(2, lower).bind(3, *id).run();
          }
        }
      }
      if (!id) {
        Statement& named = e.tiktok_user_id ? by_name_without_id : by_name;
        named.reset();
        named.bind(1, streamer).bind(2, lower);
        if (named.step()) {
          id = named.integer(0);
          if (e.tiktok_user_id) {
            // An account known by name alone receives the platform id of the event, so later
            // events find it even after the viewer changes names.
            set_platform_id.reset();
            set_platform_id.bind(1, *e.tiktok_user_id).bind(2, *id).run();
          }
        } else {
          create.reset();
          create.bind(1, streamer).bind(2, e.viewer_username).bind(3, lower).bind(4, e.tiktok_user_id).run();
          // Read right after the insertion, while it still refers to the new account.
          id = sqlite3_last_insert_rowid(db);
          if (e.tiktok_user_id) {
            // The name's former holder (another id) has to confirm it.
            retire.reset();
            retire.bind(1, streamer).bind(2, lower).bind(3, *id).run();
          }
        }
      }
      std::int64_t points = 0, likes = 0, coins = 0, comments = 0;
      // A comment counts as one whatever its count says, and a gift adds the same amount to coins
      // and points. Another kind leaves the four at zero, though the version still rises.
      if (e.kind == "comment") comments = 1;
      if (e.kind == "like") likes = e.count;
      if (e.kind == "gift") coins = points = e.count;
      // With points 3 below the limit, a gift of 10 adds 3, because the statement caps what is
      // added to the room left. The cap is taken per counter, so the others still get their full
      // amount.
      bump.reset();
      bump.bind(1, points).bind(2, likes).bind(3, coins).bind(4, comments).bind(5, *id).run();
    }
    // Written even if the whole batch was skipped. The value cannot fall, because last starts from
    // the stored number and moves up only.
    Statement save(db,
                   "INSERT INTO event_sources(streamer, source, last_seq) VALUES(?1, ?2, ?3) "
                   "ON CONFLICT(streamer, source) DO UPDATE SET last_seq = ?3");
    save.bind(1, streamer).bind(2, source).bind(3, last).run();
    tx.commit();
    return last;
  });
}

// Inserts without looking for accounts already present, so a second run with the same list adds
// them again. Version and merged_into take the defaults of the schema. One failing row undoes the
// whole list.
Result<void> SqliteStorage::seed(const std::string& streamer, const std::vector<SeedAccount>& accounts) {
  return guarded([&]() -> Result<void> {
    Lease lease(*this);
    sqlite3* db = lease.get();
    std::lock_guard writing(writer_);
    Transaction tx(db);
    Statement insert(db,
                     "INSERT INTO accounts(streamer, username, username_lower, retired, tiktok_user_id, points, likes, "
                     "coins, comments, tickets, attributes) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)");
    for (const SeedAccount& a : accounts) {
      insert.reset();
      insert.bind(1, streamer).bind(2, a.username).bind(3, lower_ascii(a.username));
      insert.bind(4, std::int64_t{a.retired ? 1 : 0}).bind(5, a.tiktok_user_id).bind(6, a.points).bind(7, a.likes);
      insert.bind(8, a.coins).bind(9, a.comments).bind(10, a.tickets).bind(11, a.attributes.dump()).run();
    }
    tx.commit();
    return {};
  });
}

}  // namespace points
