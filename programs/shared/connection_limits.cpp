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

ConnectionLimits::Slot::Slot(Slot&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)), group_(std::move(other.group_)) {}

ConnectionLimits::Slot::~Slot() {
  if (owner_) owner_->release(group_);
}

std::optional<ConnectionLimits::Slot> ConnectionLimits::acquire(const boost::asio::ip::address& peer) {
  std::string group = peer_group(peer);
  const std::lock_guard lock(mutex_);
  if (open_ >= max_total_) return std::nullopt;
  std::size_t& held = per_peer_[group];
  if (held >= max_per_peer_) return std::nullopt;  // the entry exists already: held > 0
  ++held;
  ++open_;
  return Slot(this, std::move(group));
}

void ConnectionLimits::release(const std::string& group) {
  const std::lock_guard lock(mutex_);
  --open_;
  const auto it = per_peer_.find(group);
  if (it != per_peer_.end() && --it->second == 0) per_peer_.erase(it);
}

}  // namespace brindle::net
