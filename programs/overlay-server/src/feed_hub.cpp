/*
 * Keeps the register of feed subscribers and passes frames and denials to them. Two maps share one
 * mutex: one finds a feed's subscribers, the other finds the feed of an id, and both change
 * together. The hub holds subscribers weakly, so publish() and deny() first turn the live ones
 * into shared pointers under the lock, then act on them after releasing it.
 */
#include "feed_hub.h"

#include <boost/asio/post.hpp>
#include <algorithm>
#include <tuple>

namespace overlay_server {

namespace {

// Finds a feed by views of its two names, without building a key.
struct FeedView {
  std::string_view streamer;
  std::string_view overlay;
};

// These two overloads let std::less<> compare a stored key with a view in either direction. They
// must order by streamer, then overlay, exactly as the pair's own comparison does, or lookups in
// the map would miss.
bool operator<(const std::pair<std::string, std::string>& feed, const FeedView& view) {
  return std::tie(feed.first, feed.second) < std::tie(view.streamer, view.overlay);
}
bool operator<(const FeedView& view, const std::pair<std::string, std::string>& feed) {
  return std::tie(view.streamer, view.overlay) < std::tie(feed.first, feed.second);
}

}  // namespace

FeedHub::Id FeedHub::subscribe(std::string streamer, std::string overlay, Digest token,
                               std::weak_ptr<FeedSubscriber> subscriber) {
  std::lock_guard lock(mutex_);
  // Ids count up and are not handed out again after an unsubscribe, so a late unsubscribe cannot
  // remove a newer subscriber.
  const Id id = next_id_++;
  Feed feed{std::move(streamer), std::move(overlay)};
  feeds_[feed].emplace(id, Entry{token, std::move(subscriber)});
  feed_of_.emplace(id, std::move(feed));
  return id;
}

// An unknown id, or one already removed, is ignored, so calling this twice is harmless.
void FeedHub::unsubscribe(Id id) {
  std::lock_guard lock(mutex_);
  const auto found = feed_of_.find(id);
  if (found == feed_of_.end()) return;
  const auto feed = feeds_.find(found->second);
  if (feed != feeds_.end()) {
    feed->second.erase(id);
    // No feed stays behind with an empty map: has_subscribers() takes the mere presence of the key
    // as its answer.
    if (feed->second.empty()) feeds_.erase(feed);
  }
  feed_of_.erase(found);
}

bool FeedHub::has_subscribers(std::string_view streamer, std::string_view overlay) {
  std::lock_guard lock(mutex_);
  return feeds_.find(FeedView{streamer, overlay}) != feeds_.end();
}

void FeedHub::publish(std::string_view streamer, std::string_view overlay, std::string frame) {
  FrameBatch frames;
  frames.push_back(std::move(frame));
  publish(streamer, overlay, std::move(frames));
}

void FeedHub::publish(std::string_view streamer, std::string_view overlay, FrameBatch frames) {
  if (frames.empty()) return;
  // Declared outside the locked block so that these pointers are released after the mutex. If one
  // turns out to be the last owner, the subscriber's destructor then runs unlocked and may call
  // unsubscribe() without deadlock.
  std::vector<std::shared_ptr<FeedSubscriber>> targets;
  {
    std::lock_guard lock(mutex_);
    const auto feed = feeds_.find(FeedView{streamer, overlay});
    if (feed == feeds_.end()) return;
    targets.reserve(feed->second.size());
    for (const auto& [id, entry] : feed->second) {
      // A subscriber already destroyed but not yet unsubscribed is passed over.
      if (auto subscriber = entry.subscriber.lock()) targets.push_back(std::move(subscriber));
    }
  }
  if (targets.empty()) return;
  // Framed once for all of them, outside the lock; handed over outside the
  // lock too, since a subscriber may unsubscribe from inside. Each loop gets
  // the batch once for all of its sockets of the feed: one wake-up of a
  // loop's thread per batch, not one per page.
  const auto wire = std::make_shared<const ws::WireFrames>(ws::text_frames(frames));
  std::vector<std::pair<boost::asio::any_io_executor, std::vector<std::shared_ptr<FeedSubscriber>>>> by_loop;
  for (auto& target : targets) {
    auto loop = target->loop();
    // A linear search suffices, as there is one group per distinct loop: five sockets on two loops
    // make two groups and two posts.
    auto group = std::ranges::find_if(by_loop, [&](const auto& entry) { return entry.first == loop; });
    if (group == by_loop.end()) group = by_loop.insert(by_loop.end(), {std::move(loop), {}});
    group->second.push_back(std::move(target));
  }
  for (auto& [loop, sockets] : by_loop) {
    // The handler owns its sockets, which keeps them alive until delivery, and shares the frames,
    // which are const and so can be read from several loops at once.
    boost::asio::post(loop, [sockets = std::move(sockets), wire] {
      for (const auto& socket : sockets) socket->deliver(wire);
    });
  }
}

// Only sockets opened with one of the given tokens are told; others on the same feed carry on.
// Entries stay registered until their own unsubscribe().
void FeedHub::deny(std::string_view streamer, std::string_view overlay, const std::vector<Digest>& tokens) {
  std::vector<std::shared_ptr<FeedSubscriber>> targets;
  {
    std::lock_guard lock(mutex_);
    const auto feed = feeds_.find(FeedView{streamer, overlay});
    if (feed == feeds_.end()) return;
    for (const auto& [id, entry] : feed->second) {
      const bool revoked =
          std::ranges::any_of(tokens, [&](const Digest& digest) { return same_digest(digest, entry.token); });
      if (!revoked) continue;
      if (auto subscriber = entry.subscriber.lock()) targets.push_back(std::move(subscriber));
    }
  }
  // Called with the mutex released, so a subscriber may come back into the hub from here.
  for (const auto& target : targets) target->deny();
}

}  // namespace overlay_server
