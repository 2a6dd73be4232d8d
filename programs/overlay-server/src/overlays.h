#pragma once
// The overlays this server hosts: their ids (which name tokens, settings and
// hosted paths) and the page folder each one's files come from.
#include <optional>
#include <span>
#include <string_view>

namespace overlay_server {

struct OverlayPage {
  std::string_view id;
  // Folder of the page inside the pages tree (the studio's own path for
  // it); empty for an overlay without a page of its own.
  std::string_view folder;
  // Where the page's relative references resolve on this server.
  std::string_view hosted_prefix;
};

inline constexpr std::string_view kCardsId = "cards";
inline constexpr std::string_view kFollowAlertsId = "follow-alerts";
inline constexpr std::string_view kLastFollowId = "last-follow";
inline constexpr std::string_view kFusionId = "fusion";

// The viewer cards page lives at "/overlay", so its files resolve against
// the root; every other page sits under "/overlays/<id>/".
std::span<const OverlayPage> overlay_pages();

std::optional<OverlayPage> find_overlay(std::string_view id);

// The top folders of the pages tree that hold overlay files. Anything else
// in that tree (the studio's own application, its self-test pages) is
// never served.
std::span<const std::string_view> served_page_roots();

// Source ids the fusion carousel may show as hosted demo slides.
bool is_fusion_source(std::string_view id);

}  // namespace overlay_server
