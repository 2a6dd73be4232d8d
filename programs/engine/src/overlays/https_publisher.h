#pragma once
// The publisher that reaches the hosted overlay server over HTTPS, through
// the server's publish interface (programs/overlay-server/README.md), with
// the streamer's publish key.
//
// Its configuration is the file "overlay-server.json" in the engine's config
// folder, readable by this user only (the engine makes it 0600):
//   {"url": "https://host[:port]"?, "ca_file": "<PEM>"?, "keys": {"<streamer>": "vpk_…"}}
// `url` defaults to the deployment's overlay host; `ca_file` adds a
// certificate to trust (a server on this computer). The keys are secrets:
// they travel only in the Authorization header and are never logged or shown.
//
// One worker thread delivers, in this order of urgency: follows and cards in
// the order they came (a bounded queue), then pictures, then config bodies,
// the latest value per id. Follows (or cards) that pile up while a request
// is on its way leave together in the next one, a batch bounded in items and
// bytes: at a live's top rate a studio sends a few requests a second instead
// of hundreds, and a slow server receives more per request rather than
// falling further behind. Follows and cards go to different pages, so each
// batch holds one kind, and each kind keeps its order. Where the server
// offers it, follows and cards go over its feed socket instead, a batch per
// message and an ack per message (publish_socket.h); a server that refuses
// the upgrade (one from before the socket) gets the HTTPS batches, and is
// asked again after a while. While the server cannot be reached it retries
// with a growing pause and keeps the newest state; a value the server
// refuses as such (a 4xx other than a refused key) is dropped, since sending
// it again would change nothing.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "https_client.h"
#include "overlays/publish_socket.h"
#include "overlays/publisher.h"

namespace vey::overlays {

inline constexpr const char* kPublisherFile = "overlay-server.json";

struct PublisherConfig {
  std::string url;      // without a trailing "/"
  std::string ca_file;
  std::map<std::string, std::string> keys;  // streamer -> publish key
};

// Reads the configuration file (missing or damaged: no keys, the default
// address) and narrows its permissions to this user if they were wider.
PublisherConfig load_publisher_config(const std::filesystem::path& config_dir, const std::string& default_url);

struct PublisherTimings {
  std::chrono::milliseconds first_retry{250};
  std::chrono::milliseconds longest_retry{15'000};
  std::chrono::milliseconds request_limit{20'000};  // one delivery, a picture included
  std::chrono::milliseconds token_limit{4'000};      // the link panel waits on it
  std::size_t max_feed_items = 2'000;                // follows and cards waiting together
  std::size_t max_batch_items = 256;                 // the server's own limit
  std::size_t max_batch_bytes = 512 * 1024;          // half the server's limit: room for its framing
  std::chrono::milliseconds socket_retry{300'000};   // a server that refused the feed socket is asked again after this
  std::chrono::milliseconds socket_keep_alive{10'000};  // an idle socket answers the server's pings this often
  // The least time between two messages of the socket while follows or
  // cards keep coming (a full batch goes at once): what a follow may wait
  // to share its message with the next ones.
  std::chrono::milliseconds socket_pause{40};
};

class HttpsPublisher : public Publisher {
 public:
  HttpsPublisher(std::filesystem::path config_dir, std::string default_url, PublisherTimings timings = {});
  ~HttpsPublisher() override;

  void set_streamer(const std::string& streamer) override;
  void put_config(const std::string& overlay_id, const nlohmann::json& body) override;
  void put_picture(const std::string& id, std::string png) override;
  void push_follow(const nlohmann::json& viewer, const std::string& requested_at) override;
  void push_card(const nlohmann::json& card) override;
  TokenReply issue_token(const std::string& overlay_id) override;
  TokenReply revoke_tokens(const std::string& overlay_id) override;
  PublishStatus status() const override;
  void on_status_change(std::function<void()> listener) override;
  GiftsReply gifts_link(const std::string& streamer, const std::string& project) override;
  GiftsReply gifts_revoke(const std::string& streamer, const std::string& project) override;
  GiftsReply gifts_publish(const std::string& streamer, const std::string& project, std::uint64_t base,
                           const std::string& png) override;

  // Reads the configuration file again (a key given or replaced meanwhile).
  void reload();

 private:
  // Values are kept per (streamer, id): a value belongs to the account that
  // was signed in when it was given, whatever happens after.
  using Key = std::pair<std::string, std::string>;
  struct FeedItem {
    std::uint64_t number = 0;
    std::string streamer;
    std::string path;  // "/follows" or "/cards"
    std::string body;
  };
  struct Job {
    enum class Kind { none, feed, picture, config } kind = Kind::none;
    std::string streamer;
    std::string id;
    std::string payload;
    std::string path;
    std::vector<std::uint64_t> numbers;  // the feed items it carries, in order
    bool batch = false;                  // a JSON array on the batch route
  };

  void run();
  Job next_job();                       // under the lock
  void give_back(Job& job);             // under the lock: a failed value, unless a newer one came
  Job next_feed_job();                  // under the lock
  // Under the lock: after a refused batch, whether its items should go
  // again at once in smaller requests (lowering batch_cap_).
  bool shrink_batches(const Job& job, long status);
  void settle(const Job& job);          // under the lock: its items leave the queue
  // The feed socket's road for a feed job, lock not held.
  struct SocketOutcome {
    bool upgraded = true;  // false: the upgrade was refused with `status` (0: no answer)
    long status = 0;       // the ack's status (200 when it has none); 0: the socket broke
    bool some_refused = false;
  };
  SocketOutcome send_over_socket(const HttpsTarget& target, const Job& job, std::uint64_t id);
  static bool some_item_refused(const Job& job, const std::string& answer);
  bool deliverable(const std::string& streamer) const;  // under the lock
  TokenReply token_call(const std::string& path, const nlohmann::json& body, bool revoke);
  // One request now, on the token connection, with `streamer`'s key: the
  // answer, or the French text of why there was none usable.
  std::expected<HttpsResponse, std::string> call_now(const std::string& streamer, HttpsRequest request);
  GiftsReply gifts_call(const std::string& streamer, const std::string& method, const std::string& path,
                        std::string_view body, const std::string& content_type);

  const std::filesystem::path config_dir_;
  const std::string default_url_;
  const PublisherTimings timings_;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  PublisherConfig config_;
  std::string streamer_;
  std::map<Key, nlohmann::json> configs_;
  std::map<Key, std::string> pictures_;
  std::deque<FeedItem> feed_;
  std::uint64_t next_number_ = 1;
  std::size_t in_flight_ = 0;
  // How many items a feed request may carry: the configured bound, lowered
  // for good when a server takes fewer (413) or knows no batch route (404,
  // then one item per request on the single route).
  std::size_t batch_cap_ = 0;
  std::uint64_t feed_requests_ = 0;
  // Until then a server that refused the feed socket gets HTTPS batches.
  std::chrono::steady_clock::time_point socket_declined_until_{};
  bool feed_socket_ = false;  // the last feed job went over the socket
  bool socket_tried_ = false;
  std::chrono::steady_clock::time_point socket_sent_at_{};  // the last message's  // opened ahead of the first batch for this account and configuration
  std::uint64_t next_message_id_ = 1;
  bool reachable_ = true;
  std::string last_error_;
  std::function<void()> status_listener_;
  std::string told_error_;  // the last error the listener was told of
  std::chrono::milliseconds retry_delay_{0};
  std::chrono::steady_clock::time_point retry_at_{};
  bool stopping_ = false;
  std::atomic<bool> cancel_{false};

  PublishSocket socket_;  // the worker's own

  std::mutex token_mutex_;  // one page-token request at a time, on its own connection
  HttpsClient token_client_;
  std::thread worker_;
};

}  // namespace vey::overlays
