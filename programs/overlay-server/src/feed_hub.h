#pragma once
// Who listens to which feed: every open follow or card socket, by streamer,
// overlay and the digest of the token it was opened with, so that a follow
// reaches the right sockets and a revocation closes exactly the sockets of
// the revoked token.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "secrets.h"

namespace overlay_server {

class FeedSubscriber {
 public:
  virtual ~FeedSubscriber() = default;
  // Both may be called from any thread; they only queue work for the socket.
  virtual void deliver(std::shared_ptr<const std::string> frame) = 0;
  virtual void deny() = 0;
};

class FeedHub {
 public:
  using Id = std::uint64_t;

  Id subscribe(std::string streamer, std::string overlay, Digest token, std::weak_ptr<FeedSubscriber> subscriber);
  void unsubscribe(Id id);

  void publish(std::string_view streamer, std::string_view overlay, std::string frame);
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
