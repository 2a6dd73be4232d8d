#pragma once
// The HTTP(S) side: one thread per connection, reading requests with
// Boost.Beast and answering them through handle_request. A connection is
// short-lived work for SQLite anyway; threads keep the flow plain.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include "connection_limits.h"
#include "storage.h"

namespace points {
class SignInService;
}

namespace points {

struct ListenerOptions {
  std::string address = "127.0.0.1";
  unsigned short port = 0;
  boost::asio::ssl::context* tls = nullptr;  // plain HTTP when null (loopback only: checked by the caller)
  std::size_t max_connections = 256;
  // Well below the global cap: the engines of a streamer need a handful of
  // connections; a host that holds more is not allowed to starve the others.
  std::size_t max_connections_per_address = 32;
  // A kept-alive connection may wait this long for its next request to begin.
  int idle_seconds = 30;
  // A request, once begun, must arrive whole within this; the first one of a
  // connection counts from the end of the TLS handshake (and gets the idle
  // time at most), so a peer that dribbles bytes cannot hold its place.
  std::chrono::milliseconds request_timeout{10'000};
  std::chrono::milliseconds handshake_timeout{5'000};  // TLS, at most the idle time too
  SignInService* sign_in = nullptr;  // the TikTok sign-in routes; answered 503 when null
};

// Blocking reads have no time limit of their own: each connection enters its
// socket here while it waits for its peer, and a watchdog thread shuts down
// the sockets whose time is up, which ends the blocked read.
class Deadlines {
 public:
  Deadlines();
  ~Deadlines();
  void arm(int fd, std::chrono::milliseconds limit);  // the peer must answer within the limit from now
  void disarm(int fd);  // before the socket closes, so a reused number is never shut

 private:
  void watch();
  std::mutex mutex_;
  std::map<int, std::chrono::steady_clock::time_point> due_;
  bool stop_ = false;
  std::thread thread_;
};

class Listener {
 public:
  Listener(Storage& storage, ListenerOptions options);
  // Binds; throws std::runtime_error when it cannot.
  unsigned short open();
  // Accepts until the process ends.
  void run();

 private:
  void serve(boost::asio::ip::tcp::socket socket);

  Storage& storage_;
  ListenerOptions options_;
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  brindle::net::ConnectionLimits limits_;
  Deadlines deadlines_;
};

// The reading of one address: "host:port" with a numeric host.
bool is_loopback_address(const std::string& address);

}  // namespace points
