#pragma once
// The server's threads: one event loop each, and every connection on one
// loop for its whole life. A connection's handlers then run on one thread
// without a strand, and a loop's queue is mostly taken by its own thread:
// with every thread on one shared queue, the locks and wake-ups between
// them cost more than the feed's writes themselves.
//
// A connection's loop follows its peer's address. A streamer's broadcasting
// tool and studio usually run on one computer, so the pages of a feed share
// a loop, often with the studio's own socket: a batch of follows then wakes
// one loop's thread, not every one.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <cstddef>
#include <memory>
#include <vector>

namespace overlay_server {

class EventLoops {
 public:
  explicit EventLoops(unsigned count);

  // Where the listeners and the signals live.
  boost::asio::io_context& first() { return *loops_.front(); }
  // The loop for a connection from `peer`.
  boost::asio::any_io_executor for_peer(const boost::asio::ip::address& peer);

  // Runs every loop, the first on the calling thread, until stop().
  void run();
  void stop();

 private:
  using Guard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;
  std::vector<std::unique_ptr<boost::asio::io_context>> loops_;
  // A loop without connections keeps waiting for its next one.
  std::vector<Guard> guards_;
};

}  // namespace overlay_server
