/*
 * Matches replies to waiting requests through a table guarded by one mutex. register_pending
 * stores the sending half of a one-shot channel and returns the receiving half in a ticket;
 * deliver_reply or fail_all_pending later sends through the stored half and removes the entry. A
 * ticket dropped before that removes the entry itself.
 */
#include "ipc/pending.h"

#include "ipc/errors.h"
#include "ipc/message_checks.h"

#include <random>

namespace brindle::ipc {

std::size_t SeededIdHash::operator()(std::uint64_t id) const noexcept {
  static const std::uint64_t seed = (std::uint64_t{std::random_device{}()} << 32) ^ std::random_device{}();
  std::uint64_t x = id ^ seed;
  // Each step is reversible, so distinct ids keep distinct 64-bit values.
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  return static_cast<std::size_t>(x);
}

// A moved-from ticket has a null table and removes nothing. The table must outlive its tickets.
PendingTicket::~PendingTicket() {
  if (table_) table_->remove_pending(id_);
}

std::expected<PendingTicket, std::string> PendingRequests::register_pending(std::uint64_t id, std::string operation,
                                                                            const std::atomic<bool>& running) {
  auto guard = mutex.lock();
  if (guard.broken()) return std::unexpected(format_ipc_error(code::unavailable, text::table_unavailable));
  if (!running.load()) return std::unexpected(format_ipc_error(code::stopped, text::engine_gone));
  if (entries_.size() >= MAX_PENDING_REQUESTS) return std::unexpected(format_ipc_error(code::busy, text::too_many));
  if (entries_.contains(id)) return std::unexpected(format_ipc_error(code::id, text::id_in_use));
  auto [sender, receiver] = ReplyChannel::make();
  entries_.emplace(id, PendingRequest{std::move(operation), std::move(sender)});
  return PendingTicket(*this, id, std::move(receiver));
}

bool PendingRequests::is_pending(std::uint64_t id) {
  auto guard = mutex.lock();
  return !guard.broken() && entries_.contains(id);
}

void PendingRequests::deliver_reply(std::uint64_t id, ReplyResult result) {
  auto guard = mutex.lock();
  if (guard.broken()) return;
  auto found = entries_.find(id);
  if (found == entries_.end()) return;
  PendingRequest entry = std::move(found->second);
  // Erased before the send, so a second reply with this id finds nothing.
  entries_.erase(found);
  if (result && !valid_reply_data(entry.operation, *result))
    result = std::unexpected(format_ipc_error(code::invalid_response, text::result_incompatible));
  entry.sender.send(std::move(result));
}

void PendingRequests::fail_all_pending(std::string_view code, std::string_view message) {
  auto guard = mutex.lock();
  if (guard.broken()) return;
  const std::string text = format_ipc_error(code, message);
  // Send before clearing: destroying an unused sender would show its receiver Closed, without the
  // text.
  for (auto& [id, entry] : entries_) entry.sender.send(std::unexpected(text));
  entries_.clear();
}

// Harmless once the reply has come, provided the id was not registered again meanwhile.
void PendingRequests::remove_pending(std::uint64_t id) {
  auto guard = mutex.lock();
  if (guard.broken()) return;
  entries_.erase(id);
}

std::size_t PendingRequests::size() {
  auto guard = mutex.lock();
  return entries_.size();
}

}  // namespace brindle::ipc
