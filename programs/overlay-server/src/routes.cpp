#include "routes.h"

#include <algorithm>

#include "overlays.h"

namespace overlay_server {
namespace {

constexpr std::string_view kOverlaysPrefix = "/overlays/";
constexpr std::string_view kPicturesDir = "images/";
constexpr std::string_view kDemoPrefix = "demo-";

Route make(Route::Kind kind, std::string_view overlay = {}, std::string key = {}) {
  return Route{kind, std::string(overlay), std::move(key)};
}

Route resolve_hosted(std::string_view rest) {
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return {};
  const std::string_view id = rest.substr(0, slash);
  const std::string_view remainder = rest.substr(slash + 1);
  const auto overlay = find_overlay(id);
  if (!overlay) return {};

  if (remainder == "config") return make(Route::Kind::config, id);
  // The cards page is hosted at "/overlay"; "/overlays/cards/" only holds
  // its settings.
  if (id == kCardsId) return {};
  if (remainder == "overlay") return make(Route::Kind::live_page, id);
  if (remainder == "ws" && (id == kFollowAlertsId || id == kLastFollowId)) return make(Route::Kind::follow_socket, id);
  if (id == kFollowAlertsId && remainder.starts_with(kPicturesDir)) {
    const std::string_view picture = remainder.substr(kPicturesDir.size());
    if (!is_picture_id(picture)) return {};
    return make(Route::Kind::follow_picture, id, std::string(picture));
  }
  if (id == kFusionId && remainder.starts_with(kDemoPrefix) &&
      is_fusion_source(remainder.substr(kDemoPrefix.size()))) {
    return make(Route::Kind::fusion_demo, id, std::string(remainder.substr(kDemoPrefix.size())));
  }
  if (overlay->folder.empty()) return {};
  return make(Route::Kind::page_file, id, std::string(overlay->folder) + "/" + std::string(remainder));
}

}  // namespace

bool is_picture_id(std::string_view text) {
  return text.size() == 32 &&
         std::ranges::all_of(text, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

Route resolve_route(std::string_view path) {
  if (path == "/overlay") return make(Route::Kind::live_page, kCardsId);
  if (path == "/ws") return make(Route::Kind::card_socket, kCardsId);
  if (path.starts_with(kOverlaysPrefix)) return resolve_hosted(path.substr(kOverlaysPrefix.size()));
  if (path.size() <= 1) return {};

  const std::string_view rest = path.substr(1);
  const std::string_view first = rest.substr(0, rest.find('/'));
  const auto roots = served_page_roots();
  // A page folder at its own path: the fusion demo slides point their base
  // there, as they do in the studio.
  if (rest.find('/') != std::string_view::npos && std::ranges::find(roots, first) != roots.end()) {
    return make(Route::Kind::page_file, {}, std::string(rest));
  }
  // Everything else at the root is a file of the viewer cards page, whose
  // relative references resolve against "/overlay".
  return make(Route::Kind::page_file, kCardsId, "cards/" + std::string(rest));
}

}  // namespace overlay_server
