#pragma once
// The overlays' settings as the hosted pages read them. Every normaliser
// starts from the defaults and takes an incoming value only when it passes its
// key's rule, exactly as the page's own normaliser does, so what the engine
// stores and publishes is already what the page would show: never a raw value
// (a wrong type, a number out of range, an unknown font, a huge text).
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "json_util.h"

namespace vey::overlays {

// The overlay page font bank's ids, in catalogue order.
const std::vector<std::string>& font_ids();

// Normalisers, one per overlay page; each takes anything (a non-object counts
// as empty) and returns a complete settings object.
json normalise_leaderboard(const json& input);   // likes leader board and top gifters
json normalise_likes_goals(const json& input);
json normalise_top_gift(const json& input);
json normalise_fusion(const json& input);
json normalise_last_follow(const json& input);
json normalise_follow_alerts(const json& input);

// Viewer cards: every value is read as text first (the page also takes its
// settings from a link's query). Fails with the editor's French text when the
// streamer is not a TikTok user name.
std::expected<json, std::string> normalise_cards(const json& input);
// The test card the cards editor previews, saved beside the settings.
json normalise_card_preview(const json& input);

// Text helpers shared with the live data.
bool is_user_name(std::string_view text);  // 1-64 of a-z 0-9 . _
bool is_overlay_token(std::string_view text);  // "ovl_" and 43 of A-Z a-z 0-9 - _
std::string cut_utf16(std::string_view text, std::size_t units);  // at most `units` UTF-16 code units
std::size_t code_points(std::string_view text);

// The six overlays the fusion carousel can show: id, label and native size.
struct FusionSource {
  const char* id;
  const char* label;
  int width;
  int height;
  const char* path;  // its live page on the hosted overlay server
};
const std::vector<FusionSource>& fusion_sources();

}  // namespace vey::overlays
