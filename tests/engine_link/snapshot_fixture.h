/*
 * Builds one complete snapshot as JSON, returned as a new value on each call, so a test can change
 * or erase a member without disturbing another test. The function takes no input and keeps no
 * state.
 */
#pragma once
// A snapshot object that passes every check, for tests to break one member at
// a time.
#include <nlohmann/json.hpp>

namespace brindle::testing {

inline nlohmann::json valid_snapshot_data() {
  using nlohmann::json;
  // nlohmann turns a braced list of pairs that each start with a string into an object, so this is
  // an object of counters.
  const json metrics = {{"events", 0}, {"likes", 3},  {"comments", 2}, {"gifts", 0},
                        {"follows", 1}, {"joins", 0}, {"shares", 0}};
  // The same rule applies at each level here. Empty lists are spelled json::array() because bare
  // braces would not give an array.
  return {
      {"generation", 4},
      {"busy", false},
      {"session_active", false},
      {"settings",
       {{"username", "brindle"}, {"ws_url", "ws://127.0.0.1:8080"}, {"api_url", "https://points.example"},
        {"node_bin", ""}, {"use_api", true}, {"start_node", false}, {"auto_connect", false}}},
      {"states",
       {{"tiktok", {{"text", "Hors ligne"}, {"status", "idle"}}},
        {"websocket", {{"text", "…"}, {"status", "connecting"}}},
        {"api", {{"text", "ok"}, {"status", "connected"}}}}},
      {"metrics", metrics},
      {"interactions", {{"rows", json::array()}, {"profiles", json::array()}, {"selected", "default"}}},
      {"auth", {{"message", ""}, {"status", "signed_out"}, {"api_url", nullptr}, {"account", nullptr}}},
      {"auto_connect", {{"status", "idle"}, {"text", ""}, {"paused", false}}},
      {"logs", json::array()},
      {"simulation_mode", false},
  };
}

}  // namespace brindle::testing
