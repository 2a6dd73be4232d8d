// The five overlays whose editors share one cycle (context, link_context,
// save, state, link_issue, link_revoke): the likes leader board, the top
// gifters, the likes goals, the top gift (plus its timed test) and fusion.
#include <set>

#include "clock.h"
#include "overlays/overlay_service.h"
#include "overlays/overlay_texts.h"
#include "overlays/schema.h"

namespace vey::overlays {

namespace {


json normalise_for(const std::string& id, const json& settings) {
  if (id == "likes-leaderboard" || id == "top-gifters") return normalise_leaderboard(settings);
  if (id == "likes-goals") return normalise_likes_goals(settings);
  if (id == "top-gift") return normalise_top_gift(settings);
  return normalise_fusion(settings);
}

struct DemoGift {
  const char* id;
  const char* name;
  std::uint64_t coins;
  const char* image;  // beside the top-gift page, on the server as in the studio
};
constexpr DemoGift kDemoGifts[] = {
    {"galaxy", "Galaxy", 1000, "./preview-galaxy-v1.webp"},
    {"rose", "Rose", 1, "./preview-rose-v1.webp"},
    {"lion", "Lion", 29999, "./preview-lion-v1.webp"},
};

// The two sample senders of a test, by variant.
constexpr const char* kTestSenders[2][2] = {{"lumeva_tiktok", "Lumeva ✨"}, {"nova.stream", "Nova 🌙"}};

constexpr std::int64_t kTestMilliseconds = 15'000;

}  // namespace

Answer OverlayService::hosted(const std::string& id, const json& data) {
  const json* action_value = member(data, "action");
  if (!action_value || !action_value->is_string()) return std::unexpected(invalid());
  const std::string& action = action_value->get_ref<const std::string&>();

  if (action == "context") return json{{"settings", settings_of(id)}, {"streamer", streamer_}};
  static const std::set<std::string> known = {"link_context", "save", "state", "link_issue", "link_revoke",
                                              "test", "test_clear"};
  if (!known.contains(action) || ((action == "test" || action == "test_clear") && id != "top-gift")) {
    return std::unexpected(Refusal{"UNKNOWN_ACTION", std::string(texts::kUnknownAction)});
  }
  if (auto checked = check_streamer(data); !checked) return std::unexpected(checked.error());

  if (action == "link_context") return link_object(id);
  if (action == "link_issue") return issue(id);
  if (action == "link_revoke") return revoke(id);
  if (action == "save") {
    const json* settings = member(data, "settings");
    if (!settings || !settings->is_object()) return std::unexpected(invalid());
    json normalised = normalise_for(id, *settings);
    Account& current = account();
    const auto previous = current.settings.find(id);
    std::optional<json> before;
    if (previous != current.settings.end()) before = previous->second;
    current.settings[id] = normalised;
    if (auto stored = store(); !stored) {
      // Nothing changes when the disk refuses: the editor keeps its edit unsaved.
      if (before) current.settings[id] = *before; else current.settings.erase(id);
      return std::unexpected(stored.error());
    }
    publish_config(id);
    return json(nullptr);
  }
  if (action == "state") {
    const json room = room_ ? json(*room_) : json(nullptr);
    if (id == "likes-leaderboard") return json{{"rows", likes_.rows("likes")}, {"room", room}};
    if (id == "top-gifters") return json{{"rows", coins_.rows("coins")}, {"room", room}};
    if (id == "likes-goals") return json{{"total", likes_total_}, {"room", room}};
    if (id == "top-gift") {
      // What the live page shows: a running test takes the live top gift's
      // place until it expires, so the editor's live preview shows it too.
      json body = top_gift_state();
      body["room"] = room;
      return body;
    }
    return json{{"sources", fusion_sources_json(true)}, {"available", fusion_sources_json(false)}};
  }
  if (action == "test") {
    const json* gift = member(data, "gift");
    const json* variant = member(data, "variant");
    const DemoGift* chosen = nullptr;
    for (const auto& demo : kDemoGifts) {
      if (gift && gift->is_string() && *gift == demo.id) chosen = &demo;
    }
    if (!chosen) return std::unexpected(Refusal{"INVALID_DATA", std::string(texts::kUnknownGift)});
    const auto index = variant ? as_unsigned(*variant) : std::nullopt;
    if (!index || *index > 1) return std::unexpected(invalid());
    test_gift_ = TopGift{"test-" + random_hex_id(), kTestSenders[*index][0], kTestSenders[*index][1], chosen->name,
                         chosen->coins, chosen->image};
    // Whole seconds, so the reply and the page's expiry name the same instant.
    test_expires_ms_ = (options_.now_ms() + kTestMilliseconds + 999) / 1000 * 1000;
    publish_config("top-gift");
    return json{{"expiresAt", iso_utc(test_expires_ms_ / 1000)}};
  }
  // test_clear
  test_gift_.reset();
  test_expires_ms_ = 0;
  publish_config("top-gift");
  return json(nullptr);
}

}  // namespace vey::overlays
