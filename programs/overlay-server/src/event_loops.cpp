#include "event_loops.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string_view>
#include <thread>

namespace overlay_server {

EventLoops::EventLoops(unsigned count) {
  count = std::max(count, 1u);
  for (unsigned i = 0; i < count; ++i) {
    // One thread runs each loop: Asio then keeps the loop's own posts off
    // its shared queue.
    loops_.push_back(std::make_unique<boost::asio::io_context>(1));
    guards_.emplace_back(loops_.back()->get_executor());
  }
}

boost::asio::any_io_executor EventLoops::for_peer(const boost::asio::ip::address& peer) {
  std::size_t key = 0;
  if (peer.is_v4()) {
    key = std::hash<std::uint32_t>{}(peer.to_v4().to_uint());
  } else {
    const auto bytes = peer.to_v6().to_bytes();
    key = std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }
  return loops_[key % loops_.size()]->get_executor();
}

void EventLoops::run() {
  std::vector<std::thread> workers;
  try {
    for (std::size_t i = 1; i < loops_.size(); ++i) workers.emplace_back([loop = loops_[i].get()] { loop->run(); });
  } catch (...) {
    // No thread to be had: the loops already running are stopped and
    // joined, so the failure reaches the caller instead of an abort.
    stop();
    for (auto& worker : workers) worker.join();
    throw;
  }
  loops_.front()->run();
  for (auto& worker : workers) worker.join();
}

void EventLoops::stop() {
  for (auto& loop : loops_) loop->stop();
}

}  // namespace overlay_server
