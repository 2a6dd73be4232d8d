#pragma once
// One open feed: a follow or card page's WebSocket, from the upgrade to the
// end of the connection.
//
// Beast answers the upgrade; from then on the socket speaks the WebSocket
// wire itself, because a feed is mostly writing: at a live's top rate a
// page gets hundreds of follows a second, and Beast writes one message per
// call (one TLS record, one system call, one wake-up each). Here everything
// queued for the socket leaves in one write: the frames of a batch are
// already on the wire's form, shared by every page of the feed (see
// ws_frames.h), and TLS packs them into as few records as their size needs.
//
// All of a socket's work runs on its strand: the reader (pings, pongs, the
// closing handshake, the pages' own "ping" text), the single writer, and a
// timer that pings a silent page and ends a page that stays silent.
// Control frames and data frames go through the one writer, whole frames
// only, so they never interleave on the wire.
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <array>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "feed_hub.h"
#include "feed_messages.h"
#include "overlays.h"
#include "public_site.h"
#include "request_target.h"
#include "routes.h"
#include "services.h"
#include "ws_connection.h"
#include "ws_frames.h"

namespace overlay_server {

template <class Stream>
class FeedSocket : public FeedSubscriber,
                   public WsConnection<FeedSocket<Stream>, Stream, 2048>,
                   public std::enable_shared_from_this<FeedSocket<Stream>> {
  using Base = WsConnection<FeedSocket<Stream>, Stream, 2048>;
  friend Base;

 public:
  using typename Base::Decorate;
  using typename Base::Request;

  FeedSocket(Services& services, Stream&& stream, Route route)
      : Base(services, std::move(stream), ws::FrameReader(services.limits.max_socket_message_bytes)),
        route_(std::move(route)) {}

  boost::asio::any_io_executor loop() const override { return executor_; }

  void deliver(std::shared_ptr<const ws::WireFrames> frames) override {
    enqueue(std::move(frames));
    flush();
  }

  void deny() override {
    boost::asio::post(executor_, [self = this->shared_from_this()] {
      if (self->denied_ || self->finished_) return;
      // The follow pages stop at this frame; the cards page at the close code.
      if (self->route_.kind == Route::Kind::follow_socket) {
        self->enqueue(std::make_shared<const ws::WireFrames>(ws::text_frame(access_denied_frame())));
      }
      self->denied_ = true;
      self->request_close(ws::kClosePolicy);
      self->flush();
    });
  }

  // Runs until the connection is over, so that whoever holds the
  // connection's place keeps it that long.
  boost::asio::awaitable<void> run(Request request, Decorate decorate) {
    const auto target = split_target(request.target());
    const FormPairs query = target ? parse_form(target->query) : FormPairs{};
    // Subscribe before the handshake completes: once the page sees its
    // socket open, a follow or card published from then on reaches it. And
    // subscribe first, check afterwards: a revocation between the two then
    // still reaches this socket. Frames wait in the queue until the
    // handshake is over.
    const AccessDecision access = decide_access(services_.store, query, route_.overlay);
    if (access.status == 200) {
      const Credentials& credentials = *access.credentials;
      subscription_ = services_.hub.subscribe(credentials.streamer, route_.overlay, sha256(credentials.token),
                                              this->weak_from_this());
      if (services_.store.check(credentials, route_.overlay) == Access::granted) {
        send_opening_frames(credentials.streamer, query);
      } else {
        denied_ = true;
      }
    } else {
      // A refused token is let in only to be closed with 1008, which the
      // pages take as "stop"; they would retry after a failed handshake.
      denied_ = true;
    }
    if (denied_) request_close(ws::kClosePolicy);

    if (co_await this->accept(request, decorate)) {
      read();
      watch_idle();
      flush();
    }
    co_await this->wait_for_end();
    if (subscription_) services_.hub.unsubscribe(*subscription_);
  }

 private:
  using Base::answer_ping;
  using Base::arm_deadline;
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

  void send_opening_frames(const std::string& streamer, const FormPairs& query) {
    if (route_.overlay == kLastFollowId) {
      enqueue_text(status_frame(true));
      // The last follow page shows nothing until a follow arrives; it gets
      // the current one at once. The follow alerts never replay a follow.
      if (auto latest = services_.store.latest_follow(streamer)) {
        enqueue_text(follow_frame(kLastFollowId, streamer, *latest));
      }
    } else if (route_.kind == Route::Kind::card_socket) {
      enqueue_text(status_frame(true));
      // Without `after` the feed starts at the current card; with it, the
      // cards the page missed while it reconnected come first.
      const auto after = values_named(query, "after");
      std::uint64_t last = 0;
      if (after.size() == 1 && parse_sequence(after.front(), last)) {
        FrameBatch missed;
        for (const auto& card : services_.store.cards_after(streamer, last)) {
          missed.push_back(card_frame(streamer, card));
        }
        if (!missed.empty()) enqueue(std::make_shared<const ws::WireFrames>(ws::text_frames(missed)));
      }
    }
  }

  static bool parse_sequence(std::string_view text, std::uint64_t& out) {
    if (text.empty() || text.size() > 19) return false;
    std::uint64_t value = 0;
    for (char c : text) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    out = value;
    return true;
  }

  void enqueue_text(std::string text) { enqueue(std::make_shared<const ws::WireFrames>(ws::text_frame(text))); }

  void enqueue(std::shared_ptr<const ws::WireFrames> frames) {
    // Nothing follows a close frame; nothing is sent once it is asked for.
    if (finished_ || close_requested_) return;
    // A reader this far behind is gone or stuck; it reconnects if alive.
    if (queued_frames_ + frames->count() > services_.limits.max_socket_queue) return finish();
    queued_frames_ += frames->count();
    queue_.push_back(Queued{std::move(frames), 0});
  }

  // One write at a time, carrying what there is: pongs and pings first
  // (they are small and a page may be waiting on them), then queued frames,
  // whole ones, up to about kWriteBytes, then the close frame once nothing
  // else is left. The bound keeps a pong from waiting behind a large burst.
  void flush() {
    if (!open_ || writing_ || finished_ || close_sent_) return;
    buffers_.clear();
    if (!control_.empty()) {
      control_in_flight_.swap(control_);
      control_.clear();
      buffers_.emplace_back(control_in_flight_.data(), control_in_flight_.size());
    }
    std::size_t taken = 0;
    while (!queue_.empty() && taken < kWriteBytes) {
      Queued& front = queue_.front();
      const ws::WireFrames& frames = *front.frames;
      const std::size_t begin = frames.begin_of(front.next);
      std::size_t end_frame = front.next;
      // At least one frame, however large; then as many as fit.
      do {
        ++end_frame;
      } while (end_frame < frames.count() && frames.ends[end_frame] - begin + taken <= kWriteBytes);
      const std::size_t end = frames.ends[end_frame - 1];
      buffers_.emplace_back(frames.bytes.data() + begin, end - begin);
      taken += end - begin;
      queued_frames_ -= end_frame - front.next;
      front.next = end_frame;
      if (end_frame == frames.count()) {
        in_flight_.push_back(std::move(front.frames));
        queue_.pop_front();
      } else {
        in_flight_.push_back(front.frames);
      }
    }
    bool closing = false;
    if (close_requested_ && queue_.empty()) {
      close_in_flight_ = ws::close_frame(close_code_);
      buffers_.emplace_back(close_in_flight_.data(), close_in_flight_.size());
      closing = true;
    }
    if (buffers_.empty()) return;
    writing_ = true;
    boost::asio::async_write(stream_, buffers_,
                             [self = this->shared_from_this(), closing](boost::beast::error_code ec, std::size_t) {
                               self->written(ec, closing);
                             });
  }

  void written(boost::beast::error_code ec, bool closing) {
    writing_ = false;
    in_flight_.clear();
    control_in_flight_.clear();
    if (ec || finished_) return finish();
    if (!closing) return flush();
    close_written();
  }

  void on_read(boost::beast::error_code ec, std::size_t n) {
    reading_ = false;
    if (ec || finished_) return finish();
    heard_ = true;
    reader_.feed(read_buffer_.data(), n);
    while (auto incoming = reader_.next()) {
      switch (incoming->kind) {
        case ws::Incoming::Kind::ping:
          answer_ping(incoming->payload);
          break;
        case ws::Incoming::Kind::pong:
        case ws::Incoming::Kind::message:
          break;
        case ws::Incoming::Kind::close:
          // The peer is done: what is still queued would go unread.
          if (close_sent_) return teardown();
          drop_queue();
          request_close(incoming->code);
          return flush();
        case ws::Incoming::Kind::failed:
          drop_queue();
          request_close(incoming->code);
          return flush();
      }
    }
    read();
    flush();
  }

  void drop_queue() {
    queue_.clear();
    queued_frames_ = 0;
  }

  void on_finish() { drop_queue(); }

  Route route_;
  std::optional<FeedHub::Id> subscription_;

  // About what one write carries at most (see flush()).
  static constexpr std::size_t kWriteBytes = 64 * 1024;

  struct Queued {
    std::shared_ptr<const ws::WireFrames> frames;
    std::size_t next = 0;  // the first frame not yet handed to a write
  };
  std::deque<Queued> queue_;
  std::size_t queued_frames_ = 0;  // not yet handed to a write

  std::vector<boost::asio::const_buffer> buffers_;
  std::vector<std::shared_ptr<const ws::WireFrames>> in_flight_;
  std::string control_in_flight_;
  std::string close_in_flight_;

  bool denied_ = false;
};

}  // namespace overlay_server
