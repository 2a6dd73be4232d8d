#include "feed_hub.h"

#include <algorithm>

namespace overlay_server {

FeedHub::Id FeedHub::subscribe(std::string streamer, std::string overlay, Digest token,
                               std::weak_ptr<FeedSubscriber> subscriber) {
  std::lock_guard lock(mutex_);
  const Id id = next_id_++;
  entries_.emplace(id, Entry{std::move(streamer), std::move(overlay), token, std::move(subscriber)});
  return id;
}

void FeedHub::unsubscribe(Id id) {
  std::lock_guard lock(mutex_);
  entries_.erase(id);
}

void FeedHub::publish(std::string_view streamer, std::string_view overlay, std::string frame) {
  const auto shared = std::make_shared<const std::string>(std::move(frame));
  std::vector<std::shared_ptr<FeedSubscriber>> targets;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, entry] : entries_) {
      if (entry.streamer != streamer || entry.overlay != overlay) continue;
      if (auto subscriber = entry.subscriber.lock()) targets.push_back(std::move(subscriber));
    }
  }
  // Called outside the lock: a subscriber may unsubscribe from inside.
  for (const auto& target : targets) target->deliver(shared);
}

void FeedHub::deny(std::string_view streamer, std::string_view overlay, const std::vector<Digest>& tokens) {
  std::vector<std::shared_ptr<FeedSubscriber>> targets;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, entry] : entries_) {
      if (entry.streamer != streamer || entry.overlay != overlay) continue;
      const bool revoked =
          std::ranges::any_of(tokens, [&](const Digest& digest) { return same_digest(digest, entry.token); });
      if (!revoked) continue;
      if (auto subscriber = entry.subscriber.lock()) targets.push_back(std::move(subscriber));
    }
  }
  for (const auto& target : targets) target->deny();
}

}  // namespace overlay_server
