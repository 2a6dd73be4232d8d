#pragma once
// A studio's feed socket: follows and cards in, one small ack out per
// message (publish_api.h). The key was checked at the upgrade; the socket
// is known to the hub of publishers by that key's digest, so revoking the
// key closes it with 1008 at once.
//
// The wire is the feed sockets' own (ws_frames.h): the reader keeps the
// studio's messages, and a single writer sends acks, pongs, pings and the
// close frame, whole frames only. Each message is handled on the socket's
// strand as it comes, in order, like the batch routes handle a request.
// While the studio does not read its acks, the socket stops reading its
// messages: a peer cannot make the server pile up answers.
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "admin_api.h"
#include "feed_hub.h"
#include "publish_api.h"
#include "services.h"
#include "ws_frames.h"

namespace overlay_server {

template <class Stream>
class PublishSocket : public FeedSubscriber, public std::enable_shared_from_this<PublishSocket<Stream>> {
 public:
  using Request = boost::beast::http::request<boost::beast::http::string_body>;
  using Decorate = void (*)(boost::beast::websocket::response_type&);

  PublishSocket(Services& services, Stream&& stream, std::string streamer)
      : services_(services),
        stream_(std::move(stream)),
        executor_(stream_.get_executor()),
        timer_(executor_),
        done_(executor_),
        streamer_(std::move(streamer)),
        reader_(services.publish.max_socket_message(), true) {}

  // Nothing is published to a studio's socket.
  void deliver(std::shared_ptr<const ws::WireFrames>) override {}

  void deny() override {
    boost::asio::post(executor_, [self = this->shared_from_this()] {
      if (self->finished_) return;
      // Acks already written stand; what the studio sends from now on is not read.
      self->stop_reading_ = true;
      self->request_close(ws::kClosePolicy);
      self->flush();
    });
  }

  boost::asio::awaitable<void> run(Request request, Decorate decorate) {
    namespace beast = boost::beast;
    namespace websocket = beast::websocket;
    using boost::asio::redirect_error;
    using boost::asio::use_awaitable;

    // Known to the hub before the key is checked again: a revocation between
    // the check at the header and this point then still reaches the socket.
    const auto authorization = request[beast::http::field::authorization];
    subscription_ = services_.publishers.subscribe(streamer_, std::string(kPublisherFeed),
                                                   PublishApi::key_digest(authorization), this->weak_from_this());
    if (!services_.publish.authorise(request.target(), authorization)) request_close(ws::kClosePolicy);

    beast::error_code ec;
    {
      websocket::stream<Stream&> upgrade(stream_);
      upgrade.set_option(websocket::stream_base::decorator(decorate));
      beast::get_lowest_layer(stream_).expires_after(services_.limits.handshake_timeout);
      co_await upgrade.async_accept(request, redirect_error(use_awaitable, ec));
      beast::get_lowest_layer(stream_).expires_never();
    }
    if (!ec) {
      open_ = true;
      if (!close_requested_) read();
      watch_idle();
      flush();
      if (!finished_) {
        done_.expires_at(boost::asio::steady_timer::time_point::max());
        co_await done_.async_wait(redirect_error(use_awaitable, ec));
      }
    }
    finish();
    services_.publishers.unsubscribe(subscription_);
  }

 private:
  void request_close(std::optional<std::uint16_t> code) {
    if (close_requested_) return;
    close_requested_ = true;
    close_code_ = code;
  }

  void flush() {
    if (!open_ || writing_ || finished_ || close_sent_) return;
    bool closing = false;
    if (close_requested_ && !close_sent_) {
      ws::append_frame(out_, ws::Opcode::close,
                       close_code_ ? std::string{static_cast<char>(*close_code_ >> 8),
                                                 static_cast<char>(*close_code_ & 0xFF)}
                                   : std::string());
      closing = true;
    }
    if (out_.empty()) return;
    writing_ = true;
    in_flight_.swap(out_);
    out_.clear();
    boost::asio::async_write(stream_, boost::asio::buffer(in_flight_),
                             [self = this->shared_from_this(), closing](boost::beast::error_code ec, std::size_t) {
                               self->written(ec, closing);
                             });
  }

  void written(boost::beast::error_code ec, bool closing) {
    writing_ = false;
    in_flight_.clear();
    if (ec || finished_) return finish();
    if (closing) {
      close_sent_ = true;
      if (!reading_) return teardown();
      arm_deadline();
      return;
    }
    // The acks are out: the studio may send more.
    if (paused_ && !close_requested_) {
      paused_ = false;
      read();
    }
    flush();
  }

  void read() {
    if (reading_ || finished_) return;
    reading_ = true;
    stream_.async_read_some(boost::asio::buffer(read_buffer_),
                            [self = this->shared_from_this()](boost::beast::error_code ec, std::size_t n) {
                              self->on_read(ec, n);
                            });
  }

  void on_read(boost::beast::error_code ec, std::size_t n) {
    reading_ = false;
    if (ec || finished_) return finish();
    heard_ = true;
    // After a close frame went out, only the studio's answering close matters.
    if (close_sent_) {
      reader_.feed(read_buffer_.data(), n);
      while (auto incoming = reader_.next()) {
        if (incoming->kind == ws::Incoming::Kind::close || incoming->kind == ws::Incoming::Kind::failed) {
          return teardown();
        }
      }
      return read();
    }
    reader_.feed(read_buffer_.data(), n);
    while (auto incoming = reader_.next()) {
      switch (incoming->kind) {
        case ws::Incoming::Kind::ping:
          if (!close_requested_) ws::append_frame(out_, ws::Opcode::pong, incoming->payload);
          break;
        case ws::Incoming::Kind::pong:
          break;
        case ws::Incoming::Kind::message:
          if (close_requested_ || stop_reading_) break;
          ws::append_frame(out_, ws::Opcode::text, services_.publish.socket_message(streamer_, incoming->payload));
          break;
        case ws::Incoming::Kind::close:
          request_close(incoming->code);
          return flush();
        case ws::Incoming::Kind::failed:
          request_close(incoming->code);
          return flush();
      }
    }
    if (close_requested_) {
      // Denied meanwhile: read on only for the studio's answering close.
      read();
      return flush();
    }
    // Acks not yet written wait for the write in progress: read no more until then.
    if (writing_ && !out_.empty()) {
      paused_ = true;
      return;
    }
    read();
    flush();
  }

  void watch_idle() {
    timer_.expires_after(services_.limits.socket_idle_timeout / 2);
    timer_.async_wait([self = this->shared_from_this()](boost::beast::error_code ec) { self->idle_tick(ec); });
  }

  void idle_tick(boost::beast::error_code ec) {
    if (ec || finished_ || std::chrono::steady_clock::now() < timer_.expiry()) return;
    if (closing_) return finish();
    if (heard_) {
      heard_ = false;
      pinged_ = false;
    } else if (!pinged_) {
      pinged_ = true;
      if (!close_requested_) ws::append_frame(out_, ws::Opcode::ping, {});
      flush();
    } else {
      return finish();
    }
    watch_idle();
  }

  void arm_deadline() {
    if (closing_) return;
    closing_ = true;
    timer_.expires_after(services_.limits.handshake_timeout);
    timer_.async_wait([self = this->shared_from_this()](boost::beast::error_code ec) { self->idle_tick(ec); });
  }

  void teardown() {
    if (tearing_down_ || finished_) return;
    tearing_down_ = true;
    arm_deadline();
    using boost::beast::websocket::async_teardown;
    async_teardown(boost::beast::role_type::server, stream_,
                   [self = this->shared_from_this()](boost::beast::error_code) { self->finish(); });
  }

  void finish() {
    if (finished_) return;
    finished_ = true;
    boost::beast::error_code ignored;
    boost::beast::get_lowest_layer(stream_).socket().close(ignored);
    timer_.cancel();
    done_.cancel();
  }

  Services& services_;
  Stream stream_;
  typename Stream::executor_type executor_;
  boost::asio::steady_timer timer_;
  boost::asio::steady_timer done_;
  std::string streamer_;
  FeedHub::Id subscription_ = 0;

  ws::FrameReader reader_;
  std::array<char, 16 * 1024> read_buffer_{};
  std::string out_;        // acks and control frames for the next write
  std::string in_flight_;  // what the write in progress carries

  std::optional<std::uint16_t> close_code_;
  bool open_ = false;
  bool writing_ = false;
  bool reading_ = false;
  bool paused_ = false;
  bool stop_reading_ = false;
  bool heard_ = false;
  bool pinged_ = false;
  bool close_requested_ = false;
  bool close_sent_ = false;
  bool closing_ = false;
  bool tearing_down_ = false;
  bool finished_ = false;
};

}  // namespace overlay_server
