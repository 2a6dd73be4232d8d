/*
 * Holds the fixed tables of hosted overlays, servable folders and carousel sources, with lookups
 * over them. The tables are compile-time constants over string literals, so the spans and views
 * handed out stay valid for the whole run.
 */
#include "overlays.h"

#include <algorithm>
#include <array>

namespace overlay_server {
namespace {

constexpr std::array kPages{
    OverlayPage{kCardsId, "cards", "/"},
    OverlayPage{kFollowAlertsId, "follows/follow-alerts", "/overlays/follow-alerts/"},
    OverlayPage{kLastFollowId, "follows/last-follow", "/overlays/last-follow/"},
    OverlayPage{"top-gift", "gifts/top-gift", "/overlays/top-gift/"},
    OverlayPage{"top-gifters", "gifts/top-gifters", "/overlays/top-gifters/"},
    OverlayPage{"likes-leaderboard", "likes/leaderboard", "/overlays/likes-leaderboard/"},
    OverlayPage{"likes-goals", "likes/goals", "/overlays/likes-goals/"},
    OverlayPage{kFusionId, "special/fusion", "/overlays/fusion/"},
    // The interactions overlay is hosted, but no page of the studio draws it.
    OverlayPage{"gifts", "", "/overlays/gifts/"},
};

// The page scan walks these folders alone: a page added above under a new top folder needs that
// folder here too, or its files are not found.
constexpr std::array<std::string_view, 7> kRoots{"cards", "follows", "gifts", "likes", "special", "shared", "showcase"};

// Kept apart from the page table, so a new overlay becomes a carousel source only when its id is
// added here.
constexpr std::array<std::string_view, 6> kFusionSources{"likes-leaderboard", "top-gifters", "last-follow",
                                                         "top-gift",          "cards",       "follow-alerts"};

}  // namespace

std::span<const OverlayPage> overlay_pages() { return kPages; }

std::optional<OverlayPage> find_overlay(std::string_view id) {
  // Ids must match exactly, case included.
  for (const auto& page : kPages) {
    if (page.id == id) return page;
  }
  return std::nullopt;
}

std::span<const std::string_view> served_page_roots() { return kRoots; }

bool is_fusion_source(std::string_view id) {
  return std::ranges::find(kFusionSources, id) != kFusionSources.end();
}

}  // namespace overlay_server
