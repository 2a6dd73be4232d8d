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
//
// Failures answer 400 (bad input), 404 (unknown route) or 500 (the data
// folder refused a write) with {"error": text}.
#include <string>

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

class AdminApi {
 public:
  AdminApi(Store& store, FeedHub& hub) : store_(store), hub_(hub) {}
  AdminReply handle(const AdminRequest& request);

 private:
  Store& store_;
  FeedHub& hub_;
};

}  // namespace overlay_server
