/*
 * Counts connections per peer group and in total under one mutex, and makes room at the total cap
 * by evicting a connection that only waits. Each Slot keeps its Entry alive, while the groups'
 * idle lists hold plain pointers to entries, so an entry must leave its list before it dies: on
 * eviction, or in release() when the slot is destroyed. After an eviction the entry is marked
 * reclaimed, and its later calls no longer touch the counts.
 */
#include "connection_limits.h"

#include <utility>

namespace brindle::net {

std::string peer_group(const boost::asio::ip::address& address) {
  if (address.is_v4()) {
    const auto bytes = address.to_v4().to_bytes();
    return std::string(bytes.begin(), bytes.end());
  }
  const auto v6 = address.to_v6();
  if (v6.is_v4_mapped()) {
    const auto bytes = boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6).to_bytes();
    return std::string(bytes.begin(), bytes.end());
  }
  const auto bytes = v6.to_bytes();
  // Eight bytes never collide with a four-byte IPv4 key.
  return std::string(bytes.begin(), bytes.begin() + 8);
}

ConnectionLimits::Slot::~Slot() {
  // A moved-from slot has an empty entry_, so a place is given back once.
  if (entry_) entry_->owner->release(*entry_);
}

bool ConnectionLimits::Slot::set_reclaim(std::function<void()> reclaim) {
  // acquire() evicts under this same lock, so either it finds the callback stored here or this
  // call returns false; an eviction cannot slip between the two unnoticed.
  const std::lock_guard lock(entry_->owner->mutex_);
  entry_->reclaim = std::move(reclaim);
  return !entry_->reclaimed;
}

void ConnectionLimits::Slot::set_idle(bool idle) { entry_->owner->set_idle(*entry_, idle); }

void ConnectionLimits::unlist(Entry& entry, Group& group) {
  if (!entry.idle) return;
  group.idle.erase(entry.position);
  entry.idle = false;
}

void ConnectionLimits::set_idle(Entry& entry, bool idle) {
  const std::lock_guard lock(mutex_);
  // Repeating the current state changes nothing, so a connection that reports idle twice keeps its
  // turn in the list.
  if (entry.reclaimed || idle == entry.idle) return;
  const auto found = groups_.find(entry.group);
  if (found == groups_.end()) return;
  if (!idle) {
    unlist(entry, found->second);
  } else {
    entry.position = found->second.idle.insert(found->second.idle.end(), &entry);
    entry.idle = true;
  }
}

std::optional<ConnectionLimits::Slot> ConnectionLimits::acquire(const boost::asio::ip::address& peer, bool waiting) {
  std::string key = peer_group(peer);
  std::function<void()> reclaim;
  std::shared_ptr<Entry> entry;
  {
    const std::lock_guard lock(mutex_);
    auto [mine, added] = groups_.try_emplace(key);
    if (mine->second.held >= max_per_peer_) return std::nullopt;  // held > 0: the entry stays
    if (open_ >= max_total_) {
      // The waiting connection of the host that holds the most places,
      // the one that has waited longest. A newcomer's own host is a
      // candidate too: it may trade an idle place of its own for a new one.
      Group* victim_group = nullptr;
      for (auto& [name, group] : groups_) {
        if (group.idle.empty()) continue;
        // Compares all held places, not just idle ones: a host with three places, one idle, loses
        // that one before a host with two idle places loses any.
        if (!victim_group || group.held > victim_group->held) victim_group = &group;
      }
      if (!victim_group) {
        if (added) groups_.erase(mine);
        return std::nullopt;
      }
      Entry& victim = *victim_group->idle.front();
      unlist(victim, *victim_group);
      victim.reclaimed = true;
      // Copied, since the victim's entry may be destroyed once the lock is released.
      reclaim = victim.reclaim;
      --victim_group->held;
      --open_;
      // The newcomer's own group may drop from 1 to 0 here and returns to 1 below; erasing it
      // would leave `mine` dangling.
      if (victim_group->held == 0 && victim_group != &mine->second) groups_.erase(victim.group);
    }
    ++mine->second.held;
    ++open_;
    entry = std::make_shared<Entry>();
    entry->owner = this;
    entry->group = std::move(key);
    if (waiting) {
      entry->position = mine->second.idle.insert(mine->second.idle.end(), entry.get());
      entry->idle = true;
    }
  }
  // Runs after the lock is released, because a callback that came back into this class on the same
  // thread would lock mutex_ twice.
  if (reclaim) reclaim();
  return Slot(std::move(entry));
}

void ConnectionLimits::release(Entry& entry) {
  const std::lock_guard lock(mutex_);
  if (entry.reclaimed) return;  // its place was given away already
  const auto found = groups_.find(entry.group);
  --open_;
  if (found == groups_.end()) return;
  unlist(entry, found->second);
  if (--found->second.held == 0) groups_.erase(found);
}

std::size_t ConnectionLimits::open() const {
  const std::lock_guard lock(mutex_);
  return open_;
}

}  // namespace brindle::net
