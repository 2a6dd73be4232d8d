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
#include "ws_connection.h"
#include "ws_frames.h"

namespace overlay_server {

template <class Stream>
class PublishSocket : public FeedSubscriber,
                      public WsConnection<PublishSocket<Stream>, Stream, 16 * 1024>,
                      public std::enable_shared_from_this<PublishSocket<Stream>> {
  using Base = WsConnection<PublishSocket<Stream>, Stream, 16 * 1024>;
  friend Base;

 public:
  using typename Base::Decorate;
  using typename Base::Request;

  PublishSocket(Services& services, Stream&& stream, std::string streamer)
      : Base(services, std::move(stream), ws::FrameReader(services.publish.max_socket_message(), true)),
        streamer_(std::move(streamer)) {}

  boost::asio::any_io_executor loop() const override { return executor_; }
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
    // Known to the hub before the key is checked again: a revocation between
    // the check at the header and this point then still reaches the socket.
    const auto authorization = request[boost::beast::http::field::authorization];
    subscription_ = services_.publishers.subscribe(streamer_, std::string(kPublisherFeed),
                                                   PublishApi::key_digest(authorization), this->weak_from_this());
    if (!services_.publish.authorise(request.target(), authorization)) request_close(ws::kClosePolicy);

    if (co_await this->accept(request, decorate)) {
      if (!close_requested_) read();
      watch_idle();
      flush();
    }
    co_await this->wait_for_end();
    services_.publishers.unsubscribe(subscription_);
  }

 private:
  using Base::answer_ping;
  using Base::close_written;
  using Base::executor_;
  using Base::finish;
  using Base::read;
  using Base::request_close;
  using Base::services_;
  using Base::stream_;
  using Base::teardown;
  using Base::watch_idle;
  using Base::close_code_;
  using Base::close_requested_;
  using Base::close_sent_;
  using Base::control_;
  using Base::finished_;
  using Base::heard_;
  using Base::open_;
  using Base::read_buffer_;
  using Base::reader_;
  using Base::reading_;
  using Base::writing_;

  // Acks and control frames in one write, then the close frame once asked for.
  void flush() {
    if (!open_ || writing_ || finished_ || close_sent_) return;
    bool closing = false;
    if (close_requested_) {
      control_ += ws::close_frame(close_code_);
      closing = true;
    }
    if (control_.empty()) return;
    writing_ = true;
    in_flight_.swap(control_);
    control_.clear();
    boost::asio::async_write(stream_, boost::asio::buffer(in_flight_),
                             [self = this->shared_from_this(), closing](boost::beast::error_code ec, std::size_t) {
                               self->written(ec, closing);
                             });
  }

  void written(boost::beast::error_code ec, bool closing) {
    writing_ = false;
    in_flight_.clear();
    if (ec || finished_) return finish();
    if (closing) return close_written();
    // The acks are out: the studio may send more.
    if (paused_ && !close_requested_) {
      paused_ = false;
      read();
    }
    flush();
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
          answer_ping(incoming->payload);
          break;
        case ws::Incoming::Kind::pong:
          break;
        case ws::Incoming::Kind::message:
          if (close_requested_ || stop_reading_) break;
          ws::append_frame(control_, ws::Opcode::text, services_.publish.socket_message(streamer_, incoming->payload));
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
    if (writing_ && !control_.empty()) {
      paused_ = true;
      return;
    }
    read();
    flush();
  }

  void on_finish() {}

  std::string streamer_;
  FeedHub::Id subscription_ = 0;

  std::string in_flight_;  // what the write in progress carries

  bool paused_ = false;
  bool stop_reading_ = false;
};

}  // namespace overlay_server
