#pragma once
// What a decoded request path names on this server.
#include <string>
#include <string_view>

namespace overlay_server {

struct Route {
  enum class Kind {
    not_found,
    live_page,       // a page opened by a protected overlay link
    config,          // an overlay's settings and data, polled by its page
    follow_socket,   // follow alerts and last follow feeds
    card_socket,     // the viewer cards feed
    follow_picture,  // a picture the streamer gave the follow alerts
    fusion_demo,     // a demo slide of the fusion carousel
    page_file,       // any other file of a page folder, public like the studio's copy
  };
  Kind kind = Kind::not_found;
  std::string overlay;  // overlay id, for the kinds tied to one overlay
  std::string key;      // page file key, picture id or fusion source id
};

Route resolve_route(std::string_view path);

// 32 characters of 0-9 and a-f: the only form of a follow picture id.
bool is_picture_id(std::string_view text);

}  // namespace overlay_server
