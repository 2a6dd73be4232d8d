#pragma once
// Who may hold a connection to one of the hosted servers (the overlay
// server's public side, the points server). A global cap protects the
// process; a cap per peer address keeps one host from taking every place.
// Near the global cap, a newcomer is let in by closing a connection that
// says it only waits (for its handshake or its next request), taken from the
// host that holds the most places: idle sockets, however many hosts hold
// them, cannot lock out a broadcasting tool, and an open page feed is never
// the one closed. A server whose connections never say so keeps the plain caps.
#include <boost/asio/ip/address.hpp>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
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
  struct Entry;

 public:
  ConnectionLimits(std::size_t max_total, std::size_t max_per_peer)
      : max_total_(max_total), max_per_peer_(max_per_peer) {}
  ConnectionLimits(const ConnectionLimits&) = delete;
  ConnectionLimits& operator=(const ConnectionLimits&) = delete;

  // One open connection; its place is given back when it is destroyed.
  class Slot {
   public:
    Slot(Slot&& other) noexcept = default;
    Slot& operator=(Slot&&) = delete;
    ~Slot();

    // How to end this connection when its place is taken back. Called from
    // whichever thread admits the newcomer, so it must only hand the work
    // to the connection's own thread. False when the place was taken back
    // already (before the connection got this far): it must end now.
    bool set_reclaim(std::function<void()> reclaim);
    // Whether the connection only waits (for a handshake or a request) and
    // may be closed to make room; a connection that serves or feeds keeps
    // its place.
    void set_idle(bool idle);

   private:
    friend class ConnectionLimits;
    explicit Slot(std::shared_ptr<Entry> entry) : entry_(std::move(entry)) {}
    std::shared_ptr<Entry> entry_;
  };

  // A slot, or nothing when the peer's cap is reached, or when the global
  // cap is and no waiting connection can be taken back. `waiting`: the new
  // connection only waits until it says otherwise (it may be taken back
  // before it has even started, see set_reclaim).
  std::optional<Slot> acquire(const boost::asio::ip::address& peer, bool waiting = false);

  std::size_t open() const;

 private:
  struct Group {
    std::size_t held = 0;
    std::list<Entry*> idle;  // longest waiting first
  };
  struct Entry {
    ConnectionLimits* owner = nullptr;
    std::string group;
    std::function<void()> reclaim;
    bool idle = false;
    bool reclaimed = false;  // its place went to a newcomer
    std::list<Entry*>::iterator position;
  };

  void release(Entry& entry);
  void set_idle(Entry& entry, bool idle);
  void unlist(Entry& entry, Group& group);

  const std::size_t max_total_;
  const std::size_t max_per_peer_;
  mutable std::mutex mutex_;
  std::size_t open_ = 0;
  std::unordered_map<std::string, Group> groups_;
};

}  // namespace brindle::net
