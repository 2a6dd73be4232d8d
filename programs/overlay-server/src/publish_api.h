#pragma once
// The publish interface: how a streamer's studio writes that streamer's
// overlays (settings and data, pictures, follows, cards) and issues or
// revokes their page tokens, over the public HTTPS listener.
//
//   PUT  /publish/<streamer>/config/<overlay>   the page's whole JSON body        {"etag"}
//   PUT  /publish/<streamer>/pictures/<32 hex>  PNG bytes                         {"id"}
//   POST /publish/<streamer>/follows            {viewer, requested_at?}           {"sequence"}
//   POST /publish/<streamer>/cards              {viewer, trigger?, event_id?, requested_at?} {"sequence"}
//   POST /publish/<streamer>/follows/batch      [item, …] (items as above)        {"results": [{"sequence"} | {"error"}, …]}
//   POST /publish/<streamer>/cards/batch        [item, …]                         {"results": [...]}
//   POST /publish/<streamer>/tokens             {overlay}                         {"token"}
//   POST /publish/<streamer>/tokens/revoke      {overlay, token?}                 {"revoked": n}
//   GET  /publish/<streamer>/health                                               {"ok":true}
//   GET  /publish/<streamer>/feed  (WebSocket upgrade)                            see below
//
// The feed socket carries follows and cards without a request per batch: a
// studio at a live's top rate would otherwise spend most of this server's
// time on HTTP requests and key checks. The key is checked once, at the
// upgrade (401 without a valid one); revoking it closes the socket with
// 1008. Each text message the studio sends is one batch of one kind:
//   {"id": n, "follows": [item, …]}   or   {"id": n, "cards": [item, …]}
// with the batch routes' items, limits and checks, and gets one small answer:
//   {"ack": n}                                           every item published
//   {"ack": n, "refused": [{"index": i, "error"}, …]}    the others published
//   {"ack": n, "status": 400|413|500, "error"}           nothing published
// `n` is the studio's own number (a JSON integer, echoed; null when the
// message could not be read), so it can tell which batch was answered.
//
// A batch carries what a studio gathered while its previous request was on
// its way: its items are published in order, each with its own sequence and
// its own answer, and the pages get them in one go. A batch is bounded in
// items and bytes; a bigger one is refused whole (413) before anything is
// published, so the studio can split it and lose nothing.
//
// Every request carries "Authorization: Bearer <publish key>", a key the
// operator issued for that very streamer (admin socket). The key is checked
// against the streamer named in the path, and every operation acts on that
// streamer only, so one streamer's key never reaches another's overlays.
// A missing, unknown or revoked key answers 401; page credentials are never
// accepted here, nor a publish key on the page routes.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "admin_api.h"
#include "gifts_board.h"
#include "secrets.h"
#include "store.h"

namespace overlay_server {

inline constexpr std::string_view kPublishPrefix = "/publish/";

// The largest body of each kind of publish request: a config body as the
// store allows it (with room for the JSON around it), a picture, a feed item.
struct PublishLimits {
  std::size_t max_config_bytes = 1024 * 1024 + 4096;
  std::size_t max_picture_bytes = 2 * 1024 * 1024;
  std::size_t max_item_bytes = 80 * 1024;
  // A batch of follows or cards: a few hundred small viewer records.
  std::size_t max_batch_items = 256;
  std::size_t max_batch_bytes = 1024 * 1024;
  // The interactions overlay's picture (gifts_routes.h).
  std::size_t max_gifts_bytes = GiftsLimits{}.max_picture_bytes;
  // What a refused request may send before it gets its 401.
  std::size_t max_refused_bytes = 64 * 1024;
};

// Whether a raw request target belongs to the publish interface.
bool is_publish_target(std::string_view target);

class PublishApi {
 public:
  PublishApi(Store& store, AdminApi& admin, PublishLimits limits = {}, GiftsBoard* gifts = nullptr)
      : store_(store), admin_(admin), limits_(limits), gifts_(gifts) {}

  // Decided once the header is read: whether the Authorization header holds
  // a valid key of the streamer the target names.
  bool authorise(std::string_view target, std::string_view authorization) const;

  // The body limit for a request to `target`, authorised or not.
  std::size_t body_limit(std::string_view target, bool authorised) const;

  AdminReply handle(std::string_view method, std::string_view target, bool authorised, const std::string& body);

  // The streamer whose feed socket `target` names, if it names one.
  std::optional<std::string> feed_socket_streamer(std::string_view target) const;
  // The digest of the key in an Authorization header: what a feed socket is
  // known by, so that revoking that key finds it.
  static Digest key_digest(std::string_view authorization);
  // The largest message a feed socket takes: a batch and its envelope.
  std::size_t max_socket_message() const { return limits_.max_batch_bytes + 4096; }
  // One message of a feed socket already opened with `streamer`'s key; answers the ack's text.
  std::string socket_message(const std::string& streamer, std::string_view message);

 private:
  // Why a batch over the item limit is refused, by the route and the socket alike.
  std::string too_many_items() const;

  Store& store_;
  AdminApi& admin_;
  PublishLimits limits_;
  GiftsBoard* gifts_;
};

}  // namespace overlay_server
