#pragma once
// What the server's own WebSocket connections share once Beast has answered
// the upgrade (feed_socket.h for the pages, publish_socket.h for the
// studios): the upgrade itself, the single reader, pongs and the idle rule,
// and the closing handshake down to the end of TLS.
//
// `Derived` writes: it owns what it sends and its `flush()`, which writes
// `control_` (pongs, pings, small answers) with whatever else it has, and
// the close frame once asked for and nothing else is left. It answers
// `on_read(ec, n)` for each read, and `on_finish()` when the connection ends.
// Everything runs on the socket's strand.
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "services.h"
#include "ws_frames.h"

namespace overlay_server {

template <class Derived, class Stream, std::size_t ReadBytes>
class WsConnection {
 public:
  using Request = boost::beast::http::request<boost::beast::http::string_body>;
  // Adds the headers every answer carries to the upgrade's answer.
  using Decorate = void (*)(boost::beast::websocket::response_type&);

 protected:
  WsConnection(Services& services, Stream&& stream, ws::FrameReader reader)
      : services_(services),
        stream_(std::move(stream)),
        executor_(stream_.get_executor()),
        timer_(executor_),
        done_(executor_),
        reader_(std::move(reader)) {}

  // Beast answers the upgrade, within the handshake time; true when the
  // socket is open.
  boost::asio::awaitable<bool> accept(const Request& request, Decorate decorate) {
    namespace beast = boost::beast;
    namespace websocket = beast::websocket;
    beast::error_code ec;
    websocket::stream<Stream&> upgrade(stream_);
    upgrade.set_option(websocket::stream_base::decorator(decorate));
    beast::get_lowest_layer(stream_).expires_after(services_.limits.handshake_timeout);
    co_await upgrade.async_accept(request, boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    beast::get_lowest_layer(stream_).expires_never();
    open_ = !ec;
    co_return open_;
  }

  // Returns once the connection is over (at once when the upgrade failed),
  // so that whoever holds the connection's place keeps it that long.
  boost::asio::awaitable<void> wait_for_end() {
    if (open_ && !finished_) {
      boost::beast::error_code ec;
      done_.expires_at(boost::asio::steady_timer::time_point::max());
      co_await done_.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    }
    finish();
  }

  // `code` empty: a close frame without a code (the answer to one).
  void request_close(std::optional<std::uint16_t> code) {
    if (close_requested_) return;
    close_requested_ = true;
    close_code_ = code;
  }

  void answer_ping(std::string_view payload) {
    if (!close_requested_) ws::append_frame(control_, ws::Opcode::pong, payload);
  }

  void read() {
    if (reading_ || finished_) return;
    reading_ = true;
    stream_.async_read_some(boost::asio::buffer(read_buffer_),
                            [self = derived().shared_from_this()](boost::beast::error_code ec, std::size_t n) {
                              self->on_read(ec, n);
                            });
  }

  // The close frame is out: teardown at once if the peer already closed or
  // broke the protocol, else the reader waits for its answer, for a while.
  void close_written() {
    close_sent_ = true;
    if (!reading_) return teardown();
    arm_deadline();
  }

  // Beast's rule for an idle socket: a peer silent for half the idle time is
  // pinged; silent for the other half too, it is gone.
  void watch_idle() {
    timer_.expires_after(services_.limits.socket_idle_timeout / 2);
    timer_.async_wait([self = derived().shared_from_this()](boost::beast::error_code ec) { self->idle_tick(ec); });
  }

  void idle_tick(boost::beast::error_code ec) {
    // A wait that ended because the timer was set again, or one whose
    // handler was already queued when it was: the newer wait decides.
    if (ec || finished_ || std::chrono::steady_clock::now() < timer_.expiry()) return;
    if (closing_) return finish();  // the closing handshake took too long
    if (heard_) {
      heard_ = false;
      pinged_ = false;
    } else if (!pinged_) {
      pinged_ = true;
      if (!close_requested_) ws::append_frame(control_, ws::Opcode::ping, {});
      derived().flush();
    } else {
      return finish();
    }
    watch_idle();
  }

  // From the close frame on, the rest of the connection gets the handshake
  // time at most.
  void arm_deadline() {
    if (closing_) return;
    closing_ = true;
    timer_.expires_after(services_.limits.handshake_timeout);
    timer_.async_wait([self = derived().shared_from_this()](boost::beast::error_code ec) { self->idle_tick(ec); });
  }

  // Both close frames are out: end TLS (or TCP) the orderly way.
  void teardown() {
    if (tearing_down_ || finished_) return;
    tearing_down_ = true;
    arm_deadline();
    // Found by argument: Beast has one for TLS streams and one for TCP.
    using boost::beast::websocket::async_teardown;
    async_teardown(boost::beast::role_type::server, stream_,
                   [self = derived().shared_from_this()](boost::beast::error_code) { self->finish(); });
  }

  void finish() {
    if (finished_) return;
    finished_ = true;
    boost::beast::error_code ignored;
    boost::beast::get_lowest_layer(stream_).socket().close(ignored);
    timer_.cancel();
    done_.cancel();
    derived().on_finish();
  }

  Derived& derived() { return static_cast<Derived&>(*this); }

  Services& services_;
  Stream stream_;
  typename Stream::executor_type executor_;
  boost::asio::steady_timer timer_;  // idle pings, then the closing deadline
  boost::asio::steady_timer done_;   // wait_for_end() waits on it until the end

  ws::FrameReader reader_;
  std::array<char, ReadBytes> read_buffer_{};
  std::string control_;  // pongs, pings and answers waiting for the next write
  std::optional<std::uint16_t> close_code_;  // empty: a close frame without a code

  bool open_ = false;
  bool writing_ = false;
  bool reading_ = false;
  bool heard_ = false;
  bool pinged_ = false;
  bool close_requested_ = false;
  bool close_sent_ = false;
  bool closing_ = false;
  bool tearing_down_ = false;
  bool finished_ = false;
};

}  // namespace overlay_server
