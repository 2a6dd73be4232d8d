/*
 * Decides whether a window may run an action by looking it up in one fixed table of grants.
 * authorize_window walks the rows from grants() and accepts on the first one that matches label,
 * scope and action; whatever no row names is refused, so a new window or action needs a row before
 * it works. The table is built on the first call and only read afterwards.
 */
#include "windows/permissions.h"

#include <array>
#include <vector>

#include "ipc/errors.h"

namespace brindle {

namespace {

struct Grant {
  std::string_view label;
  std::string_view scope;
  // When true, a matching label and scope suffice and the actions list is not read, which is why
  // such rows leave it empty.
  bool any_action;
  std::vector<std::string_view> actions;
};

const std::array<Grant, 9>& grants() {
  static const std::array<Grant, 9> table{{
      {"main", "open_window", true, {}},
      {"main", "export_logs", true, {}},
      {"journal", "export_logs", true, {}},
      {"main", "engine", false,
       {"connect", "snapshot", "tts_chat", "disconnect", "clear_logs", "auth_begin", "statistics", "tts_voices",
        "auth_cancel", "auth_logout", "likes_goals", "set_settings", "interactions", "gift_catalog", "gift_overlay",
        "card_overlay", "dynamic_gifts", "likes_overlay", "fusion_overlay", "gifters_overlay", "top_gift_overlay",
        "interaction_import_commit", "interaction_import_cancel", "interaction_import_update_preview"}},
      {"journal", "engine", false, {"clear_logs", "snapshot"}},
      {"viewer-merge", "viewer", false,
       {"merge", "search", "context", "preview", "backups", "retry_merge", "download_backup"}},
      {"viewer-points", "viewer", false, {"retry", "search", "credit", "context", "cancel_credit"}},
      {"overlay-last-follow", "follow", false, {"load", "save", "context", "link_issue", "link_revoke", "link_context"}},
      {"overlay-follow-alerts", "follow_alerts", false,
       {"save", "test", "clear", "import", "context", "link_issue", "link_revoke"}},
  }};
  return table;
}

}  // namespace

std::expected<void, std::string> authorize_window(std::string_view label, std::string_view scope,
                                                  std::string_view action) {
  for (const auto& grant : grants()) {
    if (grant.label != label || grant.scope != scope) continue;
    if (grant.any_action) return {};
    // A row lacking the action does not refuse by itself; the scan goes on, and refusal comes
    // after the last row.
    for (auto allowed : grant.actions)
      if (allowed == action) return {};
  }
  return std::unexpected(ipc::forbidden_error());
}

}  // namespace brindle
