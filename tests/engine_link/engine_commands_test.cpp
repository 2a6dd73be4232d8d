// The engine, follow and follow-alert commands over a scripted engine road:
// what reaches the engine, what the page gets back, and the sign-in link's
// special road.
#include <gtest/gtest.h>

#include "fake_host.h"

namespace {

using brindle::testing::TestShell;
using nlohmann::json;

// Spelled out rather than taken from the program, so a change to the text the page receives makes
// these tests fail.
const std::string kForbidden = "[IPC_FORBIDDEN] Commande non autorisée depuis cette fenêtre.";
// Satisfies the sign-in link rules, with 43 state bytes and 64 hex digits of challenge. Appending
// one more key is enough to make it invalid, as the refusal cases do.
const std::string kValidLink =
    "https://www.tiktok.com/v2/auth/authorize/?client_key=brindle-desktop&response_type=code&scope=user.info.basic"
    "&redirect_uri=http%3A%2F%2F127.0.0.1%3A53682%2Fcallback%2F&state=" + std::string(43, 'S') +
    "&code_challenge=" + std::string(64, 'a') + "&code_challenge_method=S256";

struct ScriptedEngine {
  std::vector<std::pair<std::string, json>> calls;
  std::map<std::string, brindle::CommandResult> answers;  // by operation; default echoes the data
  // The call is recorded before the answer is chosen, so operations scripted to fail still appear
  // in calls. An operation without a script succeeds and returns its own data, which lets a test
  // check relaying without preparing an answer.
  brindle::CommandResult operator()(const std::string& operation, const json& data) {
    calls.emplace_back(operation, data);
    auto found = answers.find(operation);
    return found == answers.end() ? brindle::CommandResult(data) : found->second;
  }
  std::vector<std::string> operations() const {
    std::vector<std::string> out;
    for (const auto& [op, data] : calls) out.push_back(op);
    return out;
  }
};

// Records the address before failing, so a test can tell a browser that refused from one that was
// never asked.
class FailingDesktop final : public brindle::Desktop {
 public:
  std::vector<std::string> opened;
  std::expected<void, std::string> write_clipboard(const std::string&) override { return {}; }
  std::expected<void, std::string> open_uri(const std::string& uri) override {
    opened.push_back(uri);
    return std::unexpected(std::string("no browser"));
  }
  brindle::DialogChoice save_file(const brindle::SaveDialog&) override { return std::nullopt; }
  brindle::DialogChoice open_file(const brindle::OpenDialog&) override { return std::nullopt; }
};

struct Commands : ::testing::Test {
  TestShell shell;
  ScriptedEngine engine;
  void SetUp() override {
    // The lambda refers to the fixture's engine, so answers changed in the middle of a test apply
    // from the next call on.
    shell.services.engine_call = [this](const std::string& op, const json& data) { return engine(op, data); };
  }
  brindle::CommandResult sign_in() {
    return shell.call("engine_request", {{"operation", "auth_begin"}, {"data", json::object()}});
  }
};

TEST_F(Commands, EngineRequestRelaysDataAndAnswers) {
  const json data = {{"username", "ana"}, {"nested", {1, 2}}};
  EXPECT_EQ(shell.call("engine_request", {{"operation", "set_settings"}, {"data", data}}).value(), data);
  EXPECT_EQ(engine.calls, (std::vector<std::pair<std::string, json>>{{"set_settings", data}}));

  // The engine's error text must come back unchanged. The call comes from "journal", which is also
  // granted snapshot.
  engine.answers["snapshot"] = std::unexpected(std::string("[IPC_TIMEOUT] x"));
  EXPECT_EQ(shell.call("engine_request", {{"operation", "snapshot"}, {"data", json::object()}}, "journal").error(),
            "[IPC_TIMEOUT] x");

  // Refused windows and actions never reach the engine.
  engine.calls.clear();
  // "journal" may use the engine but not set_settings, and shutdown is in no window's list, so
  // both a wrong window and an ungranted operation are covered.
  EXPECT_EQ(shell.call("engine_request", {{"operation", "set_settings"}, {"data", data}}, "journal").error(), kForbidden);
  EXPECT_EQ(shell.call("engine_request", {{"operation", "shutdown"}, {"data", json::object()}}).error(), kForbidden);
  EXPECT_TRUE(engine.calls.empty());
}

TEST_F(Commands, WithoutAnEngineLinkTheEngineIsUnavailable) {
  shell.services.engine_call = nullptr;
  EXPECT_EQ(shell.call("engine_request", {{"operation", "snapshot"}, {"data", json::object()}}).error(),
            "[IPC_UNAVAILABLE] Moteur indisponible.");
}

TEST_F(Commands, SignInOpensACheckedLinkAndNeverReturnsIt) {
  engine.answers["auth_begin"] = json{{"authorization_url", kValidLink}, {"other", 1}};
  auto answer = sign_in();
  ASSERT_TRUE(answer) << answer.error();
  // The reply is rebuilt rather than filtered: neither the link nor the unrelated "other" field
  // reaches the page.
  EXPECT_EQ(*answer, (json{{"started", true}}));
  EXPECT_EQ(shell.host.opened, std::vector<std::string>{kValidLink});
  EXPECT_EQ(engine.operations(), std::vector<std::string>{"auth_begin"});
}

TEST_F(Commands, SignInRefusals) {
  struct Case {
    brindle::CommandResult reply;
    std::string answer;
    std::vector<std::string> operations;
  };
  // In the first four rows no link arrives, so nothing follows auth_begin. In the last two the
  // engine has handed out a link that the check refuses, so the sign-in it began must be ended
  // with auth_cancel.
  const std::vector<Case> cases{
      {json::object(), "Lien TikTok absent", {"auth_begin"}},
      {json("https://www.tiktok.com/"), "Lien TikTok absent", {"auth_begin"}},
      {json{{"authorization_url", 5}}, "Lien TikTok absent", {"auth_begin"}},
      {std::unexpected(std::string("[AUTH_BUSY] Déjà en cours.")), "[AUTH_BUSY] Déjà en cours.", {"auth_begin"}},
      {json{{"authorization_url", "https://evil.example/v2/auth/authorize/"}}, "Lien de connexion TikTok invalide.",
       {"auth_begin", "auth_cancel"}},
      {json{{"authorization_url", kValidLink + "&extra=1"}}, "Lien de connexion TikTok invalide.",
       {"auth_begin", "auth_cancel"}},
  };
  for (const auto& c : cases) {
    // The shell and the script are shared by all rows, so the recorded calls are emptied to keep
    // each comparison to its own row.
    engine.calls.clear();
    engine.answers["auth_begin"] = c.reply;
    EXPECT_EQ(sign_in().error(), c.answer);
    EXPECT_EQ(engine.operations(), c.operations) << c.answer;
    if (c.operations.size() == 2) EXPECT_EQ(engine.calls[1].second, json::object());
  }
  // Checked once after the loop, since an address opened by any row would still be in the list.
  EXPECT_TRUE(shell.host.opened.empty());
}

TEST_F(Commands, BrowserThatCannotOpenCancelsTheSignIn) {
  FailingDesktop desktop;
  shell.services.desktop = &desktop;
  engine.answers["auth_begin"] = json{{"authorization_url", kValidLink}};
  // A failing cancel does not change the answer.
  engine.answers["auth_cancel"] = std::unexpected(std::string("[IPC_TIMEOUT] x"));
  EXPECT_EQ(sign_in().error(), "Impossible d’ouvrir le navigateur. Réessaie avec le bouton.");
  EXPECT_EQ(engine.operations(), (std::vector<std::string>{"auth_begin", "auth_cancel"}));
  // The link did pass the check and was tried once, so the cancel comes from the failed opening
  // and not from a refused link.
  EXPECT_EQ(desktop.opened, std::vector<std::string>{kValidLink});
}

TEST_F(Commands, FollowCommands) {
  struct Case {
    std::string command;
    json data;
    std::string label;
    std::string answer;  // empty: relayed
    std::string operation;
  };
  // The pad is 256 bytes short of 4 MiB. The keys and punctuation around it add 26 bytes when
  // dumped compactly, giving 4,194,074 bytes of data, and that size must already be refused.
  const std::string too_large_pad(4'194'048, 'x');
  // The page's command name is not the engine's operation: follow_request becomes follow_overlay
  // and follow_alert_request becomes follow_alerts, with the action left inside the data. The last
  // two rows swap actions between the windows, as "load" is granted only for follow and "test"
  // only for follow_alerts.
  const std::vector<Case> cases{
      {"follow_request", {{"action", "load"}, {"id", 3}}, "overlay-last-follow", "", "follow_overlay"},
      {"follow_alert_request", {{"action", "test"}}, "overlay-follow-alerts", "", "follow_alerts"},
      {"follow_request", json::object(), "overlay-last-follow", "Action absente", ""},
      {"follow_request", {{"action", 3}}, "overlay-last-follow", "Action absente", ""},
      {"follow_alert_request", "x", "overlay-follow-alerts", "[IPC_INVALID_REQUEST] Données de commande invalides.", ""},
      {"follow_request", {{"action", "load"}, {"pad", too_large_pad}}, "overlay-last-follow",
       "[IPC_TOO_LARGE] Commande trop volumineuse.", ""},
      {"follow_request", {{"action", "load"}}, "main", kForbidden, ""},
      {"follow_request", {{"action", "test"}}, "overlay-last-follow", kForbidden, ""},
      {"follow_alert_request", {{"action", "load"}}, "overlay-follow-alerts", kForbidden, ""},
  };
  for (const auto& c : cases) {
    engine.calls.clear();
    auto answer = shell.call(c.command, {{"data", c.data}}, c.label);
    if (c.answer.empty()) {
      EXPECT_EQ(answer.value(), c.data) << c.command;
      EXPECT_EQ(engine.calls, (std::vector<std::pair<std::string, json>>{{c.operation, c.data}}));
    } else {
      EXPECT_EQ(answer.error(), c.answer) << c.command << " " << c.label;
      // Refusals must happen before the engine is called, whether the cause is the data, its size
      // or the window.
      EXPECT_TRUE(engine.calls.empty());
    }
  }
}

}  // namespace
