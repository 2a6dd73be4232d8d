/*
 * Keeps one WebSocket link to the feed open and hands its text messages to the callbacks, trying
 * again after a fixed delay until stopped. FeedClient owns the current Run and replaces it on each
 * start; the run's id goes with every callback, so the receiver can tell a late call of an old
 * run. Inside a Run, attempt, handshake and read each start the next step, and errors lead to
 * fail, which arms the timer for a new attempt. The fields have no lock: the handlers must not run
 * at the same time.
 */
#include "feed_client.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <vector>

#include "feed.h"

namespace vey {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// Each pending handler holds a shared pointer to its Run, which therefore outlives its release by
// FeedClient until the last handler is done. It must be created with make_shared, or
// shared_from_this throws.
class FeedClient::Run : public std::enable_shared_from_this<FeedClient::Run> {
 public:
  Run(asio::io_context& io, const FeedCallbacks& callbacks, std::chrono::milliseconds retry, std::uint64_t id,
      UrlParts endpoint, std::chrono::milliseconds keepalive)
      : io_(io),
        callbacks_(callbacks),
        retry_(retry),
        id_(id),
        endpoint_(std::move(endpoint)),
        keepalive_(keepalive),
        timer_(io) {}

  void begin() {
    asio::post(io_, [self = shared_from_this()] { self->attempt(); });
  }

  // Posted, so the caller's thread never touches the socket. Closing it completes pending
  // operations with an error, and their handlers see stopped_ and return silently. A handler
  // queued earlier may still call back after this returns.
  void end() {
    asio::post(io_, [self = shared_from_this()] {
      self->stopped_ = true;
      self->timer_.cancel();
      if (self->ws_) {
        beast::error_code ignored;
        beast::get_lowest_layer(*self->ws_).socket().close(ignored);
      }
    });
  }

 private:
  // No name lookup is made: apart from "localhost", the host must be a literal address, and
  // "[::1]" loses its brackets. Any other name gives an empty list, so the connection fails and is
  // retried.
  std::vector<tcp::endpoint> endpoints() const {
    std::vector<tcp::endpoint> out;
    beast::error_code ec;
    if (endpoint_.host == "localhost") {
      out.emplace_back(asio::ip::make_address("127.0.0.1"), endpoint_.port);
      out.emplace_back(asio::ip::make_address("::1"), endpoint_.port);
      return out;
    }
    std::string literal = endpoint_.host;
    if (literal.size() > 2 && literal.front() == '[') literal = literal.substr(1, literal.size() - 2);
    const auto address = asio::ip::make_address(literal, ec);
    if (!ec) out.emplace_back(address, endpoint_.port);
    return out;
  }

  void attempt() {
    if (stopped_) return;
    ws_ = std::make_unique<websocket::stream<beast::tcp_stream>>(io_);
    // A larger message fails the read, which drops the link and starts a retry.
    ws_->read_message_max(kMaxFeedFrameBytes);
    // These three seconds cover the whole connection, both addresses of "localhost" included.
    beast::get_lowest_layer(*ws_).expires_after(std::chrono::seconds(3));
    beast::get_lowest_layer(*ws_).async_connect(
        endpoints(), [self = shared_from_this()](beast::error_code ec, const tcp::endpoint&) {
          if (self->stopped_) return;
          if (ec) return self->fail();
          self->handshake();
        });
  }

  void handshake() {
    // The WebSocket layer has its own timeouts from here on; the connection's deadline would
    // otherwise keep running and cut the link.
    beast::get_lowest_layer(*ws_).expires_never();
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = std::chrono::seconds(3);
    if (keepalive_.count() > 0) {
      // A ping goes out after half this time without traffic, and the read fails if the silence
      // lasts the full time: with 10 s, a ping at 5 s and a failure at 10 s.
      timeouts.idle_timeout = keepalive_;
      timeouts.keep_alive_pings = true;
    } else {
      timeouts.idle_timeout = websocket::stream_base::none();
      timeouts.keep_alive_pings = false;
    }
    ws_->set_option(timeouts);
    // The feed's servers keep a place for the engine, which they know by
    // this name (and by sending no Origin, as every web page does).
    ws_->set_option(websocket::stream_base::decorator(
        [](websocket::request_type& request) { request.set(beast::http::field::user_agent, "vey-engine"); }));
    std::string host = endpoint_.host;
    host += ":" + std::to_string(endpoint_.port);
    ws_->async_handshake(host, endpoint_.target, [self = shared_from_this()](beast::error_code ec) {
      if (self->stopped_) return;
      if (ec) return self->fail();
      self->connected_ = true;
      if (self->callbacks_.connected) self->callbacks_.connected(self->id_);
      self->read();
    });
  }

  void read() {
    ws_->async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (self->stopped_) return;
      // A close frame is the server ending the rehearsal on purpose (the
      // studio turns simulation mode off right after): nothing went wrong.
      if (ec == websocket::error::closed) return self->fail(/*ended=*/true);
      if (ec) return self->fail();
      // Binary messages are read and discarded.
      if (self->ws_->got_text() && self->callbacks_.frame) {
        self->callbacks_.frame(self->id_, beast::buffers_to_string(self->buffer_.data()));
      }
      // async_read appends to the buffer, so without this the next frame would arrive glued behind
      // this one.
      self->buffer_.consume(self->buffer_.size());
      self->read();
    });
  }

  // The single way back to attempt. A deliberate end by the server skips the lost callback but
  // still retries, so a server that returns is found again.
  void fail(bool ended = false) {
    const bool was_connected = connected_;
    connected_ = false;
    if (ws_) {
      beast::error_code ignored;
      beast::get_lowest_layer(*ws_).socket().close(ignored);
    }
    // Part of a broken message may remain and must not lead the next connection's first frame.
    buffer_.consume(buffer_.size());
    // The callback may stop the client: end() is only posted, so it runs after the timer below is
    // armed and cancels it.
    if (callbacks_.lost && !ended) callbacks_.lost(id_, was_connected);
    timer_.expires_after(retry_);
    timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
      // The flag matters when the timer had already expired as end() cancelled it, since ec is
      // then clear.
      if (ec || self->stopped_) return;
      self->attempt();
    });
  }

  asio::io_context& io_;
  FeedCallbacks callbacks_;
  std::chrono::milliseconds retry_;
  std::uint64_t id_;
  UrlParts endpoint_;
  std::chrono::milliseconds keepalive_;
  asio::steady_timer timer_;
  std::unique_ptr<websocket::stream<beast::tcp_stream>> ws_;
  beast::flat_buffer buffer_;
  bool stopped_ = false;
  bool connected_ = false;
};

FeedClient::FeedClient(asio::io_context& io, FeedCallbacks callbacks, std::chrono::milliseconds retry_delay)
    : io_(io), callbacks_(std::move(callbacks)), retry_delay_(retry_delay) {}

FeedClient::~FeedClient() { stop(); }

// The old run's end is posted before the new run's beginning, so the old socket is closed first.
void FeedClient::start(std::uint64_t run, const UrlParts& endpoint, std::chrono::milliseconds keepalive) {
  stop();
  current_ = std::make_shared<Run>(io_, callbacks_, retry_delay_, run, endpoint, keepalive);
  current_->begin();
}

void FeedClient::stop() {
  if (current_) current_->end();
  current_.reset();
}

}  // namespace vey
