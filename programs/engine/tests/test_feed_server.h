#pragma once
// A tiny stand-in for the simulation server: a loopback WebSocket server
// that accepts the engine and pushes the frames a test gives it.
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace vey::test {

class TestFeedServer {
 public:
  // Listens on 127.0.0.1 at `port` (0: any free port).
  explicit TestFeedServer(std::uint16_t port = 0);
  ~TestFeedServer();

  std::uint16_t port() const { return port_; }
  // Waits until `count` clients in all have completed the WebSocket handshake.
  bool wait_for_clients(int count);
  // Sends a text frame to the current client.
  void send(const std::string& text);
  // Drops the current client (the engine sees the feed go away).
  void drop_client();

 private:
  class Session;
  void accept();

  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
  std::shared_ptr<Session> current_;
  std::mutex mutex_;
  std::condition_variable accepted_;
  int clients_ = 0;
  std::thread thread_;
};

// A port nothing listens on right now.
std::uint16_t free_loopback_port();

}  // namespace vey::test
