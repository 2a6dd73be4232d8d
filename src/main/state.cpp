#include "main/state.h"

namespace brindle {

nlohmann::json initial_simulation_state() {
  // nlohmann's object keeps its members in key order, as every object the
  // shell builds must be written.
  return {
      {"active", false},
      {"counts", {{"events", 0}, {"follows", 0}, {"gifts", 0}, {"likes", 0}, {"messages", 0}}},
      {"endpoint", "ws://127.0.0.1:8080"},
      {"error", ""},
      {"rates", {{"follows", 0}, {"likes", 0}, {"messages", 0}}},
      {"status", "idle"},
  };
}

}  // namespace brindle
