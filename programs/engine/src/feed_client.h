#pragma once
// WebSocket client of the rehearsal feed. It keeps trying to reach the
// simulation server until it is stopped, reconnects after a loss, and hands
// each text frame to the engine. All its work runs on the io_context thread.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>

#include "urls.h"

namespace vey {

struct FeedCallbacks {
  // Every callback carries the run it belongs to, so the engine can drop
  // news from a run it has already stopped.
  std::function<void(std::uint64_t run)> connected;
  std::function<void(std::uint64_t run, bool was_connected)> lost;  // a failed attempt or a dropped link
  std::function<void(std::uint64_t run, std::string frame)> frame;
};

class FeedClient {
 public:
  FeedClient(boost::asio::io_context& io, FeedCallbacks callbacks, std::chrono::milliseconds retry_delay);
  ~FeedClient();

  // Starts a new run towards the loopback endpoint (stopping any run before).
  // With a `keepalive`, the server is pinged when it has said nothing for
  // half of it, and the link is lost when it stays silent that long.
  void start(std::uint64_t run, const UrlParts& endpoint, std::chrono::milliseconds keepalive = {});
  void stop();

 private:
  class Run;
  boost::asio::io_context& io_;
  FeedCallbacks callbacks_;
  std::chrono::milliseconds retry_delay_;
  std::shared_ptr<Run> current_;
};

}  // namespace vey
