#pragma once
// The store in one SQLite file (WAL, synchronous FULL): every change is one
// BEGIN IMMEDIATE transaction, so two writers queue instead of interleaving,
// and a commit is on disk before the server answers.
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "storage.h"

struct sqlite3;

namespace points {

class SqliteStorage final : public Storage {
 public:
  // Opens (and creates) the database; throws std::runtime_error on failure.
  explicit SqliteStorage(std::filesystem::path file);
  ~SqliteStorage() override;

  // Test hook: called right after a credit or merge transaction commits and
  // before its answer leaves (kind "credit" or "merge").
  std::function<void(const char* kind)> after_commit;

  std::optional<std::string> key_hash(const std::string& streamer) override;
  Result<void> set_key_hash(const std::string& streamer, const std::string& hash) override;
  std::vector<std::string> sign_in_key_hashes(const std::string& streamer) override;
  Result<void> add_sign_in_key_hash(const std::string& streamer, const std::string& hash) override;
  Result<json> search(const std::string& streamer, const std::string& prefix, int limit) override;
  Result<json> account(const std::string& streamer, std::int64_t id) override;
  Result<json> credit(const std::string& streamer, const CreditRequest& request) override;
  Result<json> credit_status(const std::string& streamer, const std::string& operation_id) override;
  Result<json> cancel_credit(const std::string& streamer, const std::string& operation_id) override;
  Result<json> merge_preview(const std::string& streamer, std::int64_t first, std::int64_t second) override;
  Result<json> merge(const std::string& streamer, const MergeRequest& request) override;
  Result<json> backups(const std::string& streamer) override;
  Result<json> backup(const std::string& streamer, std::int64_t backup_id) override;
  std::expected<json, RestoreRefusal> restore_backup(const std::string& streamer, std::int64_t backup_id) override;
  Result<std::int64_t> apply_events(const std::string& streamer, const std::string& source,
                                    const std::vector<LiveEvent>& events) override;
  Result<void> seed(const std::string& streamer, const std::vector<SeedAccount>& accounts) override;

 private:
  class Lease;
  sqlite3* acquire();
  void release(sqlite3* db);
  sqlite3* open_connection();

  std::filesystem::path file_;
  std::mutex mutex_;
  std::vector<sqlite3*> idle_;
  // Writers of this process queue here rather than in SQLite's busy
  // handler, whose growing sleeps would leave the disk idle between commits.
  std::mutex writer_;
  // Set after a commit that left the write-ahead log long (sqlite_storage.cpp).
  std::atomic<bool> checkpoint_due_{false};
};

}  // namespace points
