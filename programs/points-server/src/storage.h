#pragma once
// What the server needs of its store, as one small interface. The SQLite
// store is the only one today; a shared database server would take over by
// implementing the same calls (README.md, "Storage").
//
// Every call that changes something is one transaction: it happens whole or
// not at all, and an operation id makes it happen at most once.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace points {

using json = nlohmann::json;

enum class Failure { NotFound, Conflict, Cancelled, Stale, SameAccount, Overflow, Invalid, Unavailable };

template <class T>
using Result = std::expected<T, Failure>;

struct CreditRequest {
  std::string operation_id;
  std::int64_t account_id = 0;
  std::int64_t amount = 0;
};

struct MergeRequest {
  std::string operation_id;
  std::int64_t first_id = 0, second_id = 0;
  std::int64_t first_version = 0, second_version = 0;
  std::int64_t preserve_id = 0;
  std::string final_username;
};

struct LiveEvent {
  std::int64_t seq = 0;
  std::string kind;  // comment, like, gift, follow, share, join
  std::string viewer_username;
  std::optional<std::string> tiktok_user_id;
  std::int64_t count = 0;  // likes of a like, coins of a gift
};

// Why a backup was not restored: unknown, or it would undo something done
// after the merge (one sentence per such change, in `lost`).
struct RestoreRefusal {
  Failure failure = Failure::Stale;
  std::vector<std::string> lost;
};

struct SeedAccount {
  std::string username;
  std::optional<std::string> tiktok_user_id;
  std::int64_t points = 0, likes = 0, coins = 0, comments = 0, tickets = 0;
  json attributes = json::object();
  bool retired = false;
};

class Storage {
 public:
  virtual ~Storage() = default;

  // The SHA-256 of the streamer's key, or nothing for an unknown streamer.
  virtual std::optional<std::string> key_hash(const std::string& streamer) = 0;
  virtual Result<void> set_key_hash(const std::string& streamer, const std::string& hash) = 0;
  // Keys handed out by the TikTok sign-in, one per sign-in, beside the key
  // of add-streamer: the digests of the streamer's newest ones.
  virtual std::vector<std::string> sign_in_key_hashes(const std::string& streamer) = 0;
  virtual Result<void> add_sign_in_key_hash(const std::string& streamer, const std::string& hash) = 0;

  // Accounts as the API shows them (API.md, "Account").
  virtual Result<json> search(const std::string& streamer, const std::string& prefix, int limit) = 0;
  virtual Result<json> account(const std::string& streamer, std::int64_t id) = 0;

  virtual Result<json> credit(const std::string& streamer, const CreditRequest& request) = 0;
  virtual Result<json> credit_status(const std::string& streamer, const std::string& operation_id) = 0;
  virtual Result<json> cancel_credit(const std::string& streamer, const std::string& operation_id) = 0;

  virtual Result<json> merge_preview(const std::string& streamer, std::int64_t first, std::int64_t second) = 0;
  virtual Result<json> merge(const std::string& streamer, const MergeRequest& request) = 0;
  virtual Result<json> backups(const std::string& streamer) = 0;
  virtual Result<json> backup(const std::string& streamer, std::int64_t backup_id) = 0;
  // Undoes a merge from its backup (an operator's tool): both accounts as
  // they were, plus everything that reached the merged account since.
  virtual std::expected<json, RestoreRefusal> restore_backup(const std::string& streamer, std::int64_t backup_id) = 0;

  // Applies the events above the source's last stored sequence number;
  // answers the last one stored.
  virtual Result<std::int64_t> apply_events(const std::string& streamer, const std::string& source,
                                            const std::vector<LiveEvent>& events) = 0;

  virtual Result<void> seed(const std::string& streamer, const std::vector<SeedAccount>& accounts) = 0;
};

}  // namespace points
