#include <gtest/gtest.h>

#include "host/bridge_guard.h"
#include "ipc/json_limits.h"

namespace {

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
  EXPECT_FALSE(brindle::bridge_caller_allowed("brindle://localhost", "", ""));
}

TEST(JsonLimits, DeepNestingIsUnreadableNotACrash) {
  std::string deep(100000, '[');
  deep += std::string(100000, ']');
  EXPECT_FALSE(brindle::ipc::parse_json_limited(deep));
  std::string ok(200, '[');
  ok += std::string(200, ']');
  EXPECT_TRUE(brindle::ipc::parse_json_limited(ok));
  // Brackets inside strings do not count.
  EXPECT_TRUE(brindle::ipc::parse_json_limited("{\"a\":\"" + std::string(5000, '[') + "\"}"));
  EXPECT_FALSE(brindle::ipc::parse_json_limited("{\"a\":1} x"));
  EXPECT_FALSE(brindle::ipc::parse_json_limited("\"\xff\""));  // not UTF-8
}

}  // namespace
