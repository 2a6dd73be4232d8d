#pragma once
// The rehearsal feed: a WebSocket server on a loopback address that sends
// every generated event to each connected client (the engine) as a text
// frame. Everything runs on the thread that runs the io_context.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "feed.h"

namespace simserver {

class FeedClient;

// The engine names itself with this User-Agent when it joins a feed: a place
// is always kept for it, whoever else holds the others.
inline constexpr std::string_view kEngineUserAgent = "vey-engine";

// Bounds that keep a stuck or greedy peer from costing memory.
struct FeedLimits {
  std::size_t max_clients = 32;
  std::size_t max_handshakes = 8;  // connections that have not finished their handshake yet
  std::size_t max_queued_bytes = 8 * 1024 * 1024;  // a client this far behind is dropped
  std::size_t max_incoming_message = 64 * 1024;    // clients have nothing to say
};

class FeedServer final : public Feed {
 public:
  explicit FeedServer(boost::asio::io_context& io, FeedLimits limits = {})
      : io_(io), places_(std::make_shared<Places>(Places{limits, {}})) {}
  ~FeedServer() override;

  std::expected<void, FeedProblem> open(const ListenAddress& address) override;
  void close() override;
  void send(std::shared_ptr<const std::string> frame) override;

  // Connections, whether their handshake is done or not.
  std::size_t client_count();

  // The clients and the rule that gives them places, shared with each
  // client (which asks for its place once its request is read).
  struct Places {
    FeedLimits limits;
    std::vector<std::weak_ptr<FeedClient>> clients;
    bool admit(FeedClient& client);
    std::size_t handshaking();
    void prune();
  };

 private:
  void accept_next();

  boost::asio::io_context& io_;
  std::optional<boost::asio::ip::tcp::acceptor> acceptor_;
  boost::asio::steady_timer retry_{io_};  // paces accepting after an accept error
  std::uint64_t generation_ = 0;          // tells a stale accept from the current listener's
  std::shared_ptr<Places> places_;
};

}  // namespace simserver
