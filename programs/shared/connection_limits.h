#pragma once
// Who may hold a connection to one of the hosted servers (the overlay
// server's public side, the points server). A global cap protects the
// process; a cap per peer address keeps one host from taking every place,
// so that a flood of idle sockets from one machine cannot lock everyone
// else out.
#include <boost/asio/ip/address.hpp>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace brindle::net {

// The key a peer is counted under: its IPv4 address (an IPv4-mapped IPv6
// address counts as the IPv4 one), or the /64 prefix of an IPv6 address,
// since one host usually holds a whole /64 and could change address at will.
std::string peer_group(const boost::asio::ip::address& address);

class ConnectionLimits {
 public:
  ConnectionLimits(std::size_t max_total, std::size_t max_per_peer)
      : max_total_(max_total), max_per_peer_(max_per_peer) {}
  ConnectionLimits(const ConnectionLimits&) = delete;
  ConnectionLimits& operator=(const ConnectionLimits&) = delete;

  // One open connection; its place is given back when it is destroyed.
  class Slot {
   public:
    Slot(Slot&& other) noexcept;
    Slot& operator=(Slot&&) = delete;
    ~Slot();

   private:
    friend class ConnectionLimits;
    Slot(ConnectionLimits* owner, std::string group) : owner_(owner), group_(std::move(group)) {}
    ConnectionLimits* owner_;
    std::string group_;
  };

  // A slot, or nothing when either cap is reached.
  std::optional<Slot> acquire(const boost::asio::ip::address& peer);

 private:
  void release(const std::string& group);

  const std::size_t max_total_;
  const std::size_t max_per_peer_;
  std::mutex mutex_;
  std::size_t open_ = 0;
  std::unordered_map<std::string, std::size_t> per_peer_;
};

}  // namespace brindle::net
