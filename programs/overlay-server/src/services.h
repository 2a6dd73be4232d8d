#pragma once
// What the listeners share: the store, the feeds, the public site and the
// limits, plus the count of open public connections.
#include <atomic>
#include <cstddef>

#include "admin_api.h"
#include "feed_hub.h"
#include "options.h"
#include "public_site.h"
#include "store.h"

namespace overlay_server {

struct Services {
  Store& store;
  FeedHub& hub;
  const PublicSite& site;
  AdminApi& admin;
  Limits limits;
  std::atomic<std::size_t> open_connections{0};
};

}  // namespace overlay_server
