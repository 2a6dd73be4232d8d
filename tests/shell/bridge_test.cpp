/*
 * Tests what a page's call meets on its way into the shell: the check of origin and window token,
 * the JSON parser with its nesting limit, and the operations a page may run. The operations act on
 * a Side, which records pushes, title, theme and subscriptions in plain members. A test runs an
 * operation and then compares both the returned value or error and what Side recorded, so a
 * refusal counts as correct only if it also left no trace.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>

#include "config/app_config.h"
#include "host/bridge_guard.h"
#include "host/bridge_page_ops.h"
#include "ipc/json_limits.h"

namespace {

// Origin and token must both match in full. A different letter case, an extra character, a port
// after the host, or the "null" origin is enough for a refusal.
TEST(BridgeGuard, OnlyTheAppOriginWithItsWindowToken) {
  struct Case {
    std::string origin, token;
    bool allowed;
  };
  const std::vector<Case> cases{
      {"brindle://localhost", "t0k3n", true},
      {"brindle://localhost", "t0k3N", false},
      {"brindle://localhost", "", false},
      {"brindle://localhost", "t0k3n0", false},
      {"null", "t0k3n", false},
      {"https://overlays.korrin.fr", "t0k3n", false},
      {"brindle://localhost:1", "t0k3n", false},
      {"", "t0k3n", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(brindle::bridge_caller_allowed(c.origin, c.token, "t0k3n"), c.allowed) << c.origin << " " << c.token;
  // Two empty tokens are equal, yet the call is refused: a window without a token must not be
  // reachable by sending none.
  EXPECT_FALSE(brindle::bridge_caller_allowed("brindle://localhost", "", ""));
}

TEST(JsonLimits, DeepNestingIsUnreadableNotACrash) {
  // A parser that recursed once per bracket could exhaust the stack here, so the limit has to act
  // during parsing. The accepted depth lies somewhere from 200 to below 100000.
  std::string deep(100000, '[');
  deep += std::string(100000, ']');
  EXPECT_FALSE(brindle::ipc::parse_json_limited(deep));
  std::string ok(200, '[');
  ok += std::string(200, ']');
  EXPECT_TRUE(brindle::ipc::parse_json_limited(ok));
  // Brackets inside strings do not count.
  EXPECT_TRUE(brindle::ipc::parse_json_limited("{\"a\":\"" + std::string(5000, '[') + "\"}"));
  // The whole text must be one value; anything after it makes the input unreadable.
  EXPECT_FALSE(brindle::ipc::parse_json_limited("{\"a\":1} x"));
  EXPECT_FALSE(brindle::ipc::parse_json_limited("\"\xff\""));  // not UTF-8
}

}  // namespace

namespace page_ops {

using brindle::run_page_operation;
using nlohmann::json;

// Records what an operation did on the shell's side.
class Side final : public brindle::PageSide {
 public:
  // One recorded push. An empty target comes from event.emit, which names no window; event.emit_to
  // fills it with its label.
  struct Pushed {
    std::optional<std::string> target;
    std::string event;
    json payload;
    std::string source;
  };
  std::vector<Pushed> pushed;
  // The starting title and theme are what the read operations are expected to return, and "dark"
  // is also how the malformed calls show that nothing changed.
  std::string title_ = "Brindle";
  std::string theme_ = "dark";
  int maximize_toggles = 0;
  std::map<long long, std::string> subscriptions;
  // The first subscription gets id 7, the number that the listen and unlisten cases below spell
  // out; change them together.
  long long next = 7;

  void push(std::optional<std::string> target, const std::string& event, const json& payload,
            const std::string& source) override {
    pushed.push_back({std::move(target), event, payload, source});
  }
  std::string title() override { return title_; }
  void set_title(const std::string& t) override { title_ = t; }
  std::string theme() override { return theme_; }
  void set_theme(const std::string& t) override { theme_ = t; }
  void toggle_maximize() override { ++maximize_toggles; }
  long long listen(const std::string& event) override {
    subscriptions[next] = event;
    // The event was stored under the current id, so the old value is returned and the counter
    // moves on for the next subscription.
    return next++;
  }
  void unlisten(long long id) override { subscriptions.erase(id); }
};

const brindle::AppIdentity kApp{"Brindle", "0.27.0", "fr.korrin.brindle"};

// Names the shell uses for its own events are refused for broadcast and targeted sends alike,
// since a listening page could otherwise take a forged one for the engine's. The error must name
// the refused operation.
TEST(PageOperations, PagesCannotSendTheShellsOwnEvents) {
  for (const char* op : {"event.emit", "event.emit_to"}) {
    for (const char* event : {"engine:event", "viewer:busy", "simulation:state", "app:update-progress"}) {
      // A fresh Side for each pair keeps a push from one round out of the next check.
      Side side;
      const json args{{"event", event}, {"label", "main"}, {"payload", {{"kind", "snapshot"}, {"generation", 1e15}}}};
      auto result = run_page_operation(op, "simulation", args, side, kApp);
      EXPECT_FALSE(result) << op << " " << event;
      // The guard matters because EXPECT_FALSE does not stop the test, and error() may not be read
      // from a result that holds a value.
      if (!result) EXPECT_NE(result.error().find(op), std::string::npos) << result.error();
      EXPECT_TRUE(side.pushed.empty()) << op << " " << event;
    }
  }
}

// The source is the window label given by the caller of run_page_operation, not a field of the
// arguments, so the page's own data does not choose it.
TEST(PageOperations, PageEventsCarryTheSendingWindow) {
  Side side;
  ASSERT_TRUE(run_page_operation("event.emit", "viewer-points", {{"event", "viewer:smoke"}, {"payload", {1, 2}}},
                                 side, kApp));
  ASSERT_TRUE(run_page_operation("event.emit_to", "journal",
                                 {{"label", "main"}, {"event", "journal:smoke"}, {"payload", "ok"}}, side, kApp));
  ASSERT_EQ(side.pushed.size(), 2u);
  EXPECT_EQ(side.pushed[0].target, std::nullopt);
  EXPECT_EQ(side.pushed[0].event, "viewer:smoke");
  // The braces {1, 2} make a JSON array, because an object would need pairs that begin with a
  // string.
  EXPECT_EQ(side.pushed[0].payload, json({1, 2}));
  EXPECT_EQ(side.pushed[0].source, "viewer-points");
  EXPECT_EQ(side.pushed[1].target, std::optional<std::string>("main"));
  EXPECT_EQ(side.pushed[1].source, "journal");
  // A name that only looks like the shell's is a page's own.
  EXPECT_TRUE(run_page_operation("event.emit", "main", {{"event", "engine:events"}}, side, kApp));
  // Matching is exact and case-sensitive.
  EXPECT_FALSE(brindle::is_shell_event("Engine:event"));
  EXPECT_TRUE(brindle::is_shell_event("engine:event"));
}

// The cases run in order on one Side, so the order is part of the test: title and theme are read
// before they are set, and unlisten removes the id 7 that listen has just returned. Operations
// with nothing to report answer null.
TEST(PageOperations, EveryGrantedOperationAnswers) {
  struct Case {
    std::string op;
    json args;
    json expected;
  };
  const std::vector<Case> cases{
      {"app.name", json::object(), "Brindle"},
      {"app.version", json::object(), "0.27.0"},
      {"app.identifier", json::object(), "fr.korrin.brindle"},
      {"window.title", json::object(), "Brindle"},
      {"window.theme", json::object(), "dark"},
      {"window.set_title", {{"title", "Journal"}}, nullptr},
      {"window.set_theme", {{"theme", "light"}}, {{"theme", "light"}}},
      {"window.toggle_maximize", json::object(), nullptr},
      {"event.listen", {{"event", "engine:event"}}, 7},
      {"event.unlisten", {{"id", 7}}, nullptr},
      {"event.emit", {{"event", "smoke:ping"}}, nullptr},
      {"event.emit_to", {{"label", "main"}, {"event", "smoke:ping"}}, nullptr},
  };
  // Every operation the studio's windows are granted is carried out.
  for (const auto& op : brindle::generated_context(nullptr).permissions.operations)
    EXPECT_TRUE(std::ranges::any_of(cases, [&](const Case& c) { return c.op == op; })) << op;
  // Shared by all the cases, so the checks after the loop see their combined effect, such as one
  // push from each of the two emit calls.
  Side side;
  for (const auto& c : cases) {
    auto result = run_page_operation(c.op, "main", c.args, side, kApp);
    ASSERT_TRUE(result) << c.op << ": " << result.error();
    EXPECT_EQ(*result, c.expected) << c.op;
  }
  EXPECT_EQ(side.title_, "Journal");
  EXPECT_EQ(side.theme_, "light");
  EXPECT_EQ(side.maximize_toggles, 1);
  EXPECT_TRUE(side.subscriptions.empty());  // listened, then unlistened
  EXPECT_EQ(side.pushed.size(), 2u);
}

// Covers missing fields, wrong types and operations that are not served. The id "7" is refused
// because it is a string, even though the number 7 would be valid.
TEST(PageOperations, MalformedCallsAreRefusedAndDoNothing) {
  struct Case {
    std::string op;
    json args;
  };
  const std::vector<Case> cases{
      {"event.emit", json::object()},
      {"event.emit", {{"event", 3}}},
      {"event.listen", json::object()},
      {"event.unlisten", {{"id", "7"}}},
      {"window.close", json::object()},
      {"clipboard.write_text", {{"text", "x"}}},
  };
  for (const auto& c : cases) {
    Side side;
    EXPECT_FALSE(run_page_operation(c.op, "main", c.args, side, kApp)) << c.op;
    EXPECT_TRUE(side.pushed.empty());
    EXPECT_EQ(side.theme_, "dark");
    EXPECT_TRUE(side.subscriptions.empty());
  }
}

}  // namespace page_ops
