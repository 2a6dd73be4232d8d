/*
 * Accepts WebSocket clients and sends each text frame to all of them. FeedServer wraps every
 * socket it takes on in a FeedClient and records it in Places by weak pointer only; the client's
 * own pending handlers keep it alive, so it disappears when the last of them finishes. A client
 * reads the HTTP request, asks Places for a place, completes the upgrade, then runs a read loop
 * beside a queue of writes. Nothing is locked, so calls and handlers must not run at the same
 * time.
 */
#include "feed_server.h"

#include <boost/asio/ip/address.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/http.hpp>
#include <algorithm>
#include <deque>

namespace simserver {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// One connection from its first byte to its end. It must be owned by a shared_ptr before start()
// is called, because every asynchronous step captures shared_from_this().
class FeedClient : public std::enable_shared_from_this<FeedClient> {
 public:
  FeedClient(tcp::socket socket, const FeedLimits& limits, std::weak_ptr<FeedServer::Places> places)
      : ws_(std::move(socket)), max_queued_bytes_(limits.max_queued_bytes), places_(std::move(places)) {
    // A short handshake limit also bounds the closing handshake at "stop".
    ws_.set_option(websocket::stream_base::timeout{std::chrono::seconds(5), websocket::stream_base::none(), false});
    ws_.read_message_max(limits.max_incoming_message);
    ws_.text(true);
  }

  // The request is read first, so who asks can be looked at before the
  // connection becomes a feed.
  void start() {
    // A peer that connects and stays silent makes the read fail after this time, and on_request()
    // then drops it.
    beast::get_lowest_layer(ws_).expires_after(std::chrono::seconds(5));
    http::async_read(beast::get_lowest_layer(ws_), request_buffer_, request_,
                     [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_request(ec); });
  }

  bool admitted() const { return admitted_ && !ended_; }
  // Ends with admission, not with the finished upgrade, so an admitted client no longer counts
  // against the handshake limit while its upgrade reply is being sent.
  bool handshaking() const { return !admitted_ && !ended_; }
  bool engine() const { return engine_; }
  void admit() { admitted_ = true; }

  void send(const std::shared_ptr<const std::string>& frame) {
    if (closing_ || ended_) return;
    // The frame in flight stays counted until its write completes. With a limit of 100 bytes, 60
    // queued and a new frame of 50 make 110, and the slow client is dropped instead of letting
    // memory grow.
    queued_bytes_ += frame->size();
    if (queued_bytes_ > max_queued_bytes_) {
      drop();
      return;
    }
    queue_.push_back(frame);
    // Before the upgrade is done, frames only collect in the queue, and on_accept() starts sending
    // them. During a write, the write's handler goes on with the next one.
    if (accepted_ && !writing_) write_next();
  }

  // Ends the connection with a normal close frame once any write in flight
  // is done; frames not yet sent are dropped.
  void close() {
    if (closing_ || ended_) return;
    closing_ = true;
    queue_.clear();
    queued_bytes_ = 0;
    // Without a finished upgrade there is no WebSocket session to close politely, so the socket is
    // simply closed.
    if (!accepted_) {
      drop();
    } else if (!writing_) {
      close_now();
    }
  }

 private:
  void on_request(beast::error_code ec) {
    if (ec || closing_ || ended_) return drop();
    // A web page open in the streamer's browser can reach this computer's
    // ports too; browsers always say where a page comes from, the engine
    // never does.
    if (!websocket::is_upgrade(request_)) return refuse(http::status::bad_request);
    if (request_.find(http::field::origin) != request_.end()) return refuse(http::status::forbidden);
    // Must be set before admit() below, which reads it to decide whether this client may displace
    // another.
    engine_ = request_[http::field::user_agent] == kEngineUserAgent;
    // The server may have been destroyed while the request was being read; the client is then
    // refused.
    const auto places = places_.lock();
    if (!places || !places->admit(*this)) return refuse(http::status::service_unavailable);
    // From here on the WebSocket stream applies its own timeouts. The deadline set in start()
    // would otherwise cut off a healthy feed after five seconds.
    beast::get_lowest_layer(ws_).expires_never();
    ws_.async_accept(request_, [self = shared_from_this()](beast::error_code accept_ec) { self->on_accept(accept_ec); });
  }

  void refuse(http::status status) {
    // Set before the reply is written, so the client stops counting as handshaking at once and
    // send() ignores it.
    ended_ = true;
    queue_.clear();
    queued_bytes_ = 0;
    // The write works on this object after refuse() has returned, so the handler shares ownership
    // of it.
    auto response = std::make_shared<http::response<http::empty_body>>(status, request_.version());
    response->set(http::field::connection, "close");
    response->prepare_payload();
    http::async_write(beast::get_lowest_layer(ws_), *response,
                      [self = shared_from_this(), response](beast::error_code, std::size_t) {
                        beast::error_code ignored;
                        beast::get_lowest_layer(self->ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
                        beast::get_lowest_layer(self->ws_).socket().close(ignored);
                      });
  }

  void on_accept(beast::error_code ec) {
    if (ec) return drop();
    accepted_ = true;
    read_next();
    if (closing_) {
      close_now();
    } else if (!queue_.empty()) {
      write_next();
    }
  }

  // Reading keeps control frames (ping, close) flowing; any data is ignored.
  void read_next() {
    ws_.async_read(incoming_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) {
        // The peer closing the connection also arrives here as an error. Once marked, the client
        // takes no more frames and no longer counts as admitted.
        self->ended_ = true;
        return;
      }
      self->incoming_.clear();
      self->read_next();
    });
  }

  void write_next() {
    writing_ = true;
    // This second reference keeps the bytes alive during the write even if close() or drop()
    // clears the queue.
    auto frame = queue_.front();
    ws_.async_write(asio::buffer(*frame), [self = shared_from_this(), frame](beast::error_code ec, std::size_t) {
      self->writing_ = false;
      if (ec) return self->drop();
      // close() and drop() may have emptied the queue and zeroed the byte count during the write;
      // subtracting the frame's size then would wrap the unsigned count around.
      if (!self->queue_.empty() && self->queue_.front() == frame) {
        self->queued_bytes_ -= frame->size();
        self->queue_.pop_front();
      }
      if (self->closing_) return self->close_now();
      if (!self->queue_.empty()) self->write_next();
    });
  }

  void close_now() {
    if (ended_ || close_sent_) return;
    close_sent_ = true;
    ws_.async_close(websocket::close_code::normal, [self = shared_from_this()](beast::error_code) { self->drop(); });
  }

  // Can run more than once for a client, as errors on a socket already closed are ignored. Closing
  // it makes the pending operations finish with an error, which releases the references their
  // handlers hold.
  void drop() {
    ended_ = true;
    queue_.clear();
    queued_bytes_ = 0;
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

  websocket::stream<beast::tcp_stream> ws_;
  beast::flat_buffer request_buffer_;
  http::request<http::empty_body> request_;
  beast::flat_buffer incoming_;
  std::deque<std::shared_ptr<const std::string>> queue_;
  std::size_t queued_bytes_ = 0;
  std::size_t max_queued_bytes_;
  // closing_ still lets a write in flight finish, while ended_ is final. admitted_ is set before
  // accepted_, since the place is granted before the upgrade is answered.
  bool accepted_ = false;
  bool writing_ = false;
  bool closing_ = false;
  bool close_sent_ = false;
  bool ended_ = false;
  bool admitted_ = false;
  bool engine_ = false;
  std::weak_ptr<FeedServer::Places> places_;
};

void FeedServer::Places::prune() {
  std::erase_if(clients, [](const auto& weak) { return weak.expired(); });
}

std::size_t FeedServer::Places::handshaking() {
  prune();
  return static_cast<std::size_t>(std::count_if(clients.begin(), clients.end(), [](const auto& weak) {
    const auto client = weak.lock();
    return client && client->handshaking();
  }));
}

// Clients are stored in the order they connected, so the first one found that is not an engine is
// the oldest. With a limit of three and an engine, a page and another page connected, a new engine
// closes the first page; any other newcomer is turned away.
bool FeedServer::Places::admit(FeedClient& newcomer) {
  prune();
  std::vector<std::shared_ptr<FeedClient>> admitted;
  for (const auto& weak : clients) {
    if (auto client = weak.lock(); client && client->admitted()) admitted.push_back(std::move(client));
  }
  if (admitted.size() < limits.max_clients) {
    newcomer.admit();
    return true;
  }
  if (!newcomer.engine()) return false;
  // Full: the engine takes the place of the oldest other client.
  for (const auto& client : admitted) {
    if (client->engine()) continue;
    client->close();
    newcomer.admit();
    return true;
  }
  return false;
}

FeedServer::~FeedServer() { close(); }

std::expected<void, FeedProblem> FeedServer::open(const ListenAddress& address) {
  // Comes first so that the same port can be bound again. If a later step fails, the server is
  // left with no listener.
  close();
  beast::error_code ec;
  const auto ip = asio::ip::make_address(address.ip, ec);
  if (ec) return std::unexpected(FeedProblem::listen_failed);
  const tcp::endpoint endpoint(ip, address.port);

  tcp::acceptor acceptor(io_);
  acceptor.open(endpoint.protocol(), ec);
  // Each step runs only if the one before succeeded, so `ec` still holds the first error when it
  // is translated below.
  if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    return std::unexpected(ec == asio::error::address_in_use ? FeedProblem::port_in_use : FeedProblem::listen_failed);
  }
  acceptor_.emplace(std::move(acceptor));
  // Handlers remember the number they were started under. One left over from a closed listener
  // sees a different number and returns, instead of starting a second accept loop on the new
  // listener.
  ++generation_;
  accept_next();
  return {};
}

void FeedServer::accept_next() {
  acceptor_->async_accept([this, generation = generation_](beast::error_code ec, tcp::socket socket) {
    if (generation != generation_ || !acceptor_) return;  // the listener was closed meanwhile
    if (!ec) {
      // Bounds the connections that have not been granted a place yet; one above the limit is
      // closed without a reply.
      if (places_->handshaking() >= places_->limits.max_handshakes) {
        beast::error_code ignored;
        socket.close(ignored);
      } else {
        auto client = std::make_shared<FeedClient>(std::move(socket), places_->limits, places_);
        places_->clients.push_back(client);
        // The list holds only a weak pointer, so it is the read started here that keeps the client
        // alive once `client` goes out of scope.
        client->start();
      }
    } else {
      // Out of descriptors or similar: try again shortly instead of spinning.
      retry_.expires_after(std::chrono::milliseconds(200));
      retry_.async_wait([this, generation](beast::error_code wait_ec) {
        if (!wait_ec && generation == generation_ && acceptor_) accept_next();
      });
      // Skips the accept_next() below, because the timer makes that call; otherwise two accepts
      // would be pending.
      return;
    }
    accept_next();
  });
}

void FeedServer::close() {
  ++generation_;
  retry_.cancel();
  if (acceptor_) {
    beast::error_code ignored;
    acceptor_->close(ignored);
    acceptor_.reset();
  }
  // Clients finish their closing handshakes on their own afterwards. The list is emptied right
  // away, so they no longer count and receive nothing sent later.
  for (auto& weak : places_->clients) {
    if (auto client = weak.lock()) client->close();
  }
  places_->clients.clear();
}

// All clients share the one frame buffer, so its text must not change after this call. Clients
// still in their handshake queue it too.
void FeedServer::send(std::shared_ptr<const std::string> frame) {
  places_->prune();
  for (auto& weak : places_->clients) {
    if (auto client = weak.lock()) client->send(frame);
  }
}

// Counts every client object still alive, including those handshaking or closing, not just those
// receiving the feed.
std::size_t FeedServer::client_count() {
  places_->prune();
  return places_->clients.size();
}

}  // namespace simserver
