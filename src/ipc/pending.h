#pragma once
// Requests of one side process that wait for their reply, by request id. A
// request registers before its line is sent; the reader thread hands each
// reply to the request with that id; a stop ends every waiting request at
// once with one text. Each entry is answered at most once.
#include <atomic>
#include <cstdint>
#include <expected>
#include <string>
#include <unordered_map>

#include "ipc/breakable_mutex.h"
#include "ipc/one_shot.h"
#include "ipc/reply.h"

namespace brindle::ipc {

inline constexpr std::size_t MAX_PENDING_REQUESTS = 32;

using ReplyChannel = OneShot<ReplyResult>;

struct PendingRequest {
  std::string operation;  // as sent in the request line
  ReplyChannel::Sender sender;
};

class PendingRequests;

// Ids are keyed with a random seed chosen once per process.
struct SeededIdHash {
  std::size_t operator()(std::uint64_t id) const noexcept;
};

// What a successful registration hands the requester. Dropping it removes
// the id from the table, so every road out of a request cleans up.
class PendingTicket {
 public:
  PendingTicket(PendingRequests& table, std::uint64_t id, ReplyChannel::Receiver receiver)
      : table_(&table), id_(id), receiver_(std::move(receiver)) {}
  PendingTicket(PendingTicket&& other) noexcept
      : table_(std::exchange(other.table_, nullptr)), id_(other.id_), receiver_(std::move(other.receiver_)) {}
  PendingTicket& operator=(PendingTicket&&) = delete;
  ~PendingTicket();

  std::uint64_t id() const noexcept { return id_; }
  ReplyChannel::Receiver& receiver() noexcept { return receiver_; }

 private:
  PendingRequests* table_;
  std::uint64_t id_;
  ReplyChannel::Receiver receiver_;
};

class PendingRequests {
 public:
  // `running` is the owner's flag, read under the table lock so that nothing
  // registers after a stop has emptied the table.
  std::expected<PendingTicket, std::string> register_pending(std::uint64_t id, std::string operation,
                                                             const std::atomic<bool>& running);
  bool is_pending(std::uint64_t id);
  // Checks reply data by the entry's operation; a reply for an id that is not
  // waiting is dropped silently.
  void deliver_reply(std::uint64_t id, ReplyResult result);
  void fail_all_pending(std::string_view code, std::string_view message);
  void remove_pending(std::uint64_t id);
  std::size_t size();

  // Public so that a holder that fails can be shown to break it.
  BreakableMutex mutex;

 private:
  std::unordered_map<std::uint64_t, PendingRequest, SeededIdHash> entries_;
};

}  // namespace brindle::ipc
