// The bytes that cross the link: the request line the server reads and the
// state payload the pages receive before the server has said anything.
#include <gtest/gtest.h>

#include "fake_host.h"
#include "simulation/runtime/simulation_link.h"

namespace {

using brindle::simulation::simulation_request_line;
using nlohmann::json;

TEST(SimulationLines, RequestLineBytes) {
  struct Case {
    std::uint64_t id;
    json data;
    std::string line;
  };
  const std::vector<Case> cases{
      {1, json{{"action", "stop"}}, "{\"data\":{\"action\":\"stop\"},\"id\":1}\n"},
      // Members in byte order at every level, whatever order they were set in.
      {42, json::parse(R"({"rates":{"messages":2,"likes":0.5},"action":"start","endpoint":"ws://127.0.0.1:8080"})"),
       "{\"data\":{\"action\":\"start\",\"endpoint\":\"ws://127.0.0.1:8080\",\"rates\":{\"likes\":0.5,\"messages\":2}},"
       "\"id\":42}\n"},
      // Only quotes, backslashes and control characters are escaped; the rest
      // is UTF-8, so the only raw line feed is the last byte.
      {9'007'199'254'740'990ULL, json{{"b", "é’\"\\/\n\t\x01\x1f\x7f"}, {"a", nullptr}},
       "{\"data\":{\"a\":null,\"b\":\"é’\\\"\\\\/\\n\\t\\u0001\\u001f\x7f\"},\"id\":9007199254740990}\n"},
  };
  for (const auto& c : cases) {
    auto line = simulation_request_line(c.id, c.data);
    ASSERT_TRUE(line);
    EXPECT_EQ(*line, c.line);
  }
  // Invalid UTF-8 cannot be written as JSON.
  EXPECT_FALSE(simulation_request_line(1, json{{"action", std::string("\xff")}}));
}

TEST(SimulationLines, InitialStatePayloadBytes) {
  brindle::testing::FakeHost host;
  brindle::simulation::SimulationLink link(std::make_shared<brindle::Engine>(std::nullopt),
                                           std::make_shared<brindle::Simulation>(), host);
  EXPECT_EQ(brindle::simulation::simulation_state_payload(*link.core()).dump(),
            R"({"active":false,"counts":{"events":0,"follows":0,"gifts":0,"likes":0,"messages":0},)"
            R"("endpoint":"ws://127.0.0.1:8080","error":"","rates":{"follows":0,"likes":0,"messages":0},)"
            R"("reserved":false,"status":"idle"})");
}

}  // namespace
