// The permission table against an independent copy of the product's table.
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include <nlohmann/json.hpp>

#include "windows/permissions.h"

namespace {

using nlohmann::json;

// A missing fixture cannot pass for an empty table: json::parse throws on a stream that failed to
// open, and the test fails with it.
json fixture() {
  std::ifstream in(std::string(BRINDLE_TEST_FIXTURES) + "/window_permissions.json");
  return json::parse(in);
}

// Rows naming the same label and scope add up: one that lacks the action does not end the search,
// it goes on to the next. Without a matching row the answer is a refusal.
bool expected_allowed(const json& table, const std::string& label, const std::string& scope,
                      const std::string& action) {
  for (const auto& row : table) {
    if (row["label"] != label || row["scope"] != scope) continue;
    if (row["actions"] == "any") return true;
    for (const auto& a : row["actions"])
      if (a == action) return true;
  }
  return false;
}

TEST(WindowPermissions, EveryTripleMatchesTheTable) {
  const json table = fixture();
  // Spellings that differ only by case or a trailing space join the actions collected from the
  // table, so names close to a listed one are tried too. The set drops duplicates.
  std::set<std::string> actions{"", "CONNECT", "snapshot ", "Snapshot", "shutdown", "viewer_admin"};
  for (const auto& row : table)
    if (row["actions"].is_array())
      for (const auto& a : row["actions"]) actions.insert(a.get<std::string>());
  const std::vector<std::string> labels{"main", "journal", "simulation", "viewer-points", "viewer-merge",
                                        "overlay-last-follow", "overlay-follow-alerts", "Main", "", "other"};
  const std::vector<std::string> scopes{"engine", "viewer", "follow", "follow_alerts", "open_window", "export_logs",
                                        "Engine", ""};
  int checked = 0;
  for (const auto& label : labels)
    for (const auto& scope : scopes)
      for (const auto& action : actions) {
        const bool want = expected_allowed(table, label, scope, action);
        auto got = brindle::authorize_window(label, scope, action);
        ASSERT_EQ(got.has_value(), want) << label << " / " << scope << " / '" << action << "'";
        if (!want) ASSERT_EQ(got.error(), "[IPC_FORBIDDEN] Commande non autorisée depuis cette fenêtre.");
        ++checked;
      }
  // Ten labels, eight scopes and at least six actions make 480 checks or more.
  EXPECT_GT(checked, 0);
}

}  // namespace
