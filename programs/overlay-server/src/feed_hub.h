#pragma once
// Who listens to which feed: every open follow or card socket, by streamer,
// overlay and the digest of the token it was opened with, so that a follow
// reaches the right sockets and a revocation closes exactly the sockets of
// the revoked token.
#include <boost/asio/any_io_executor.hpp>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "secrets.h"
#include "ws_frames.h"

namespace overlay_server {

// Frames published together (a studio's batch of follows or cards), in the
// order the socket must send them.
using FrameBatch = std::vector<std::string>;

class FeedSubscriber {
 public:
  virtual ~FeedSubscriber() = default;
  // The event loop the socket lives on.
  virtual boost::asio::any_io_executor loop() const = 0;
  // Runs on the socket's own loop. A batch is framed for the wire once,
  // shared by every socket of the feed and handed over whole, so a hundred
  // follows cost each socket one write, not a hundred.
  virtual void deliver(std::shared_ptr<const ws::WireFrames> frames) = 0;
  // May be called from any thread; it only queues work for the socket.
  virtual void deny() = 0;
};

class FeedHub {
 public:
  using Id = std::uint64_t;

  Id subscribe(std::string streamer, std::string overlay, Digest token, std::weak_ptr<FeedSubscriber> subscriber);
  void unsubscribe(Id id);

  // Whether a socket listens to the feed now: frames for a feed nobody
  // listens to need not be made at all.
  bool has_subscribers(std::string_view streamer, std::string_view overlay);

  void publish(std::string_view streamer, std::string_view overlay, std::string frame);
  // Every frame of `frames`, in order, to every socket of the feed.
  void publish(std::string_view streamer, std::string_view overlay, FrameBatch frames);
  void deny(std::string_view streamer, std::string_view overlay, const std::vector<Digest>& tokens);

 private:
  struct Entry {
    Digest token{};
    std::weak_ptr<FeedSubscriber> subscriber;
  };
  // A feed: one overlay of one streamer. A follow goes to its own feed
  // only, without looking at every other socket of the server.
  using Feed = std::pair<std::string, std::string>;
  std::mutex mutex_;
  Id next_id_ = 1;
  std::map<Feed, std::map<Id, Entry>, std::less<>> feeds_;
  std::map<Id, Feed> feed_of_;
};

}  // namespace overlay_server
