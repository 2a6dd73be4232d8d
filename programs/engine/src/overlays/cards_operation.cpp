// The viewer cards overlay ("card_overlay"): its settings and test card, saved
// as one value, and its protected link. The cards themselves come from the
// chat (overlay_service.cpp, `event`).
#include "overlays/overlay_service.h"
#include "overlays/overlay_texts.h"
#include "overlays/schema.h"

namespace vey::overlays {

// The "load" action works without an account, so it is answered before check_streamer; "save"
// makes its own account checks, and the link actions go through check_streamer.
Answer OverlayService::cards(const json& data) {
  const json* action_value = member(data, "action");
  if (!action_value || !action_value->is_string()) {
    return std::unexpected(Refusal{"INVALID_DATA", std::string(texts::kInvalidData)});
  }
  const std::string& action = action_value->get_ref<const std::string&>();

  if (action == "load") {
    // Without an account there is nothing stored to show: the editor starts
    // from its defaults.
    if (streamer_.empty()) return json(nullptr);
    // A request that names no streamer is let through; only one that names a different streamer is
    // refused.
    if (const json* streamer = member(data, "streamer"); streamer && *streamer != streamer_) {
      return std::unexpected(Refusal{"OVERLAY_ACCOUNT", std::string(texts::kOtherAccount)});
    }
    Account& current = account();
    const auto found = current.settings.find("cards");
    if (found == current.settings.end()) return json(nullptr);
    return json{{"settings", found->second},
                {"preview", current.card_preview.is_null() ? normalise_card_preview(json::object())
                                                           : current.card_preview}};
  }
  if (action == "save") {
    const json* value = member(data, "value");
    const json* settings = value ? member(*value, "settings") : nullptr;
    if (!settings || !settings->is_object()) {
      return std::unexpected(Refusal{"INVALID_DATA", std::string(texts::kInvalidData)});
    }
    // Normalising comes first because it can refuse with a text of its own, and because the
    // streamer compared below is the normalised one.
    auto normalised = normalise_cards(*settings);
    if (!normalised) return std::unexpected(Refusal{"INVALID_DATA", normalised.error()});
    if (streamer_.empty()) return std::unexpected(Refusal{"NO_ACCOUNT", std::string(texts::kNoAccount)});
    // This must stay ahead of the move into current.settings below, which takes the contents of
    // normalised.
    if ((*normalised)["streamer"] != streamer_) {
      return std::unexpected(Refusal{"OVERLAY_ACCOUNT", std::string(texts::kOtherAccount)});
    }
    const json* preview = member(*value, "preview");
    Account& current = account();
    // Settings and test card are saved as one value, so the whole account is copied: if store()
    // fails, both go back together and nothing is published.
    const Account before = current;
    current.settings["cards"] = std::move(*normalised);
    current.card_preview = normalise_card_preview(preview ? *preview : json::object());
    if (auto stored = store(); !stored) {
      current = before;
      return std::unexpected(stored.error());
    }
    publish_config("cards");
    return json(nullptr);
  }
  // Unknown actions are refused before the streamer is checked, so past this point anything that
  // is neither issue nor revoke is "link_context".
  if (action != "link_context" && action != "link_issue" && action != "link_revoke") {
    return std::unexpected(Refusal{"UNKNOWN_ACTION", std::string(texts::kUnknownAction)});
  }
  if (auto checked = check_streamer(data); !checked) return std::unexpected(checked.error());
  if (action == "link_issue") return issue("cards");
  if (action == "link_revoke") return revoke("cards");
  return link_object("cards");
}

}  // namespace vey::overlays
