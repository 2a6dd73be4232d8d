#pragma once
// The HTTP(S) side: one thread per connection, reading requests with
// Boost.Beast and answering them through handle_request. A connection is
// short-lived work for SQLite anyway; threads keep the flow plain.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include "storage.h"

namespace points {

struct ListenerOptions {
  std::string address = "127.0.0.1";
  unsigned short port = 0;
  boost::asio::ssl::context* tls = nullptr;  // plain HTTP when null (loopback only: checked by the caller)
  std::size_t max_connections = 256;
  int idle_seconds = 30;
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
  std::atomic<std::size_t> connections_{0};
};

// The reading of one address: "host:port" with a numeric host.
bool is_loopback_address(const std::string& address);

}  // namespace points
