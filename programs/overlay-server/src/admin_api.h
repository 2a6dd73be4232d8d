#pragma once
// The admin interface: how the maker's side (and the tests) give the server
// its tokens, each overlay's settings and data, pictures, follows and cards.
// It is reachable only through the admin socket, never from the public
// listener. Requests and answers are JSON:
//
//   GET  /health                                   {"ok":true}
//   POST /tokens         {streamer, overlay, token?} {"token"}
//   POST /tokens/revoke  {streamer, overlay, token?} {"revoked": n}
//   PUT  /config         {streamer, overlay, body}   {"etag"}
//   PUT  /pictures?streamer=&id=   (PNG bytes)       {"id"}
//   POST /follows        {streamer, viewer, requested_at?}                      {"sequence"}
//   POST /cards          {streamer, viewer, trigger?, event_id?, requested_at?} {"sequence"}
//   POST /publish-keys          {streamer}       {"key"}   (shown once, kept hashed)
//   POST /publish-keys/revoke   {streamer, key?} {"revoked": n}; without `key`, all of the streamer's
//
// The operations below the routing serve the publish interface too
// (publish_api.h), once that has settled whose overlays a request writes.
//
// Failures answer 400 (bad input), 404 (unknown route) or 500 (the data
// folder refused a write) with {"error": text}.
#include <cstdint>
#include <expected>
#include <string_view>
#include <utility>
#include <string>
#include <vector>

#include "feed_hub.h"
#include "store.h"

namespace overlay_server {

struct AdminRequest {
  std::string method;
  std::string target;
  std::string body;
};

struct AdminReply {
  unsigned status = 200;
  std::string body;
};

// What became of a batch of follows or cards.
struct BatchOutcome {
  // Not 200: nothing was published, for the reason in `error`.
  unsigned status = 200;
  std::string error;
  // Per item of the batch, in its order: the sequence it got, or 0 when it
  // was refused (its text in `refused`, by index).
  std::vector<std::uint64_t> sequences;
  std::vector<std::pair<std::size_t, std::string>> refused;
};

// The feed of a studio's publish sockets in the hub of publishers: one per
// streamer, keyed by the digest of the key that opened it.
inline constexpr std::string_view kPublisherFeed = "publish";

class AdminApi {
 public:
  // `publishers`: the studios' open publish sockets, closed when the key
  // that opened them is revoked.
  AdminApi(Store& store, FeedHub& hub, FeedHub* publishers = nullptr)
      : store_(store), hub_(hub), publishers_(publishers) {}
  AdminReply handle(const AdminRequest& request);

  // The operations, for one streamer already checked to be a valid name.
  // `request` is the parsed JSON object of the request, where it has one.
  AdminReply set_config(const std::string& streamer, const std::string& overlay, const nlohmann::json& body);
  AdminReply put_picture(const std::string& streamer, const std::string& id, std::string_view png);
  AdminReply issue_token(const std::string& streamer, const std::string& overlay, const nlohmann::json& request);
  // A fresh token that replaces every other token of the overlay; open
  // pages of the replaced ones are refused at once, as on revocation.
  AdminReply renew_token(const std::string& streamer, const std::string& overlay);
  AdminReply revoke_tokens(const std::string& streamer, const std::string& overlay, const nlohmann::json& request);
  AdminReply add_follow(const std::string& streamer, const nlohmann::json& request);
  AdminReply add_card(const std::string& streamer, const nlohmann::json& request);
  // A batch: a JSON array of items of the single form, published in order.
  // Answers {"results": [...]}, one {"sequence"} or {"error"} per item in
  // the batch's order; the caller bounds the batch.
  AdminReply add_follows(const std::string& streamer, const nlohmann::json& items);
  AdminReply add_cards(const std::string& streamer, const nlohmann::json& items);
  // The same, for a caller that answers in its own form (publish sockets).
  BatchOutcome publish_follow_batch(const std::string& streamer, const nlohmann::json& items);
  BatchOutcome publish_card_batch(const std::string& streamer, const nlohmann::json& items);

 private:
  std::expected<std::vector<FollowEvent>, std::string> publish_follows(const std::string& streamer,
                                                                      std::vector<NewFollow> follows);

  Store& store_;
  FeedHub& hub_;
  FeedHub* publishers_;
};

}  // namespace overlay_server
