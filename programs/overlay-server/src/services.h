#pragma once
// What the listeners share: the store, the feeds, the public site and the
// limits, the publish interface, plus the places taken by open public connections.
#include "admin_api.h"
#include "connection_limits.h"
#include "feed_hub.h"
#include "options.h"
#include "public_site.h"
#include "publish_api.h"
#include "store.h"

namespace overlay_server {

using brindle::net::ConnectionLimits;

struct Services {
  Store& store;
  FeedHub& hub;
  const PublicSite& site;
  AdminApi& admin;
  PublishApi& publish;
  // The studios' open publish sockets (publish_socket.h), by streamer and key.
  FeedHub& publishers;
  Limits limits;
  ConnectionLimits connections{limits.max_connections, limits.max_connections_per_address};
};

}  // namespace overlay_server
