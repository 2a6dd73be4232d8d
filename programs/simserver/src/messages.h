#pragma once
// The lines this server writes on its standard output ("state" and "reply")
// and the frames it sends to the engine over the rehearsal feed.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "audience.h"
#include "rates.h"

namespace simserver {

struct Counts {
  std::uint64_t likes = 0;
  std::uint64_t messages = 0;
  std::uint64_t follows = 0;
  std::uint64_t gifts = 0;
  std::uint64_t events = 0;
  friend bool operator==(const Counts&, const Counts&) = default;
};

inline constexpr std::string_view kStatusIdle = "idle";
inline constexpr std::string_view kStatusRunning = "running";
inline constexpr std::string_view kStatusError = "error";

struct SimulationState {
  bool active = false;
  std::string status{kStatusIdle};
  std::string endpoint = "ws://127.0.0.1:8080";
  std::string error;
  Rates rates;
  Counts counts;
};

// {"active","counts","endpoint","error","rates","status"}
nlohmann::json state_to_json(const SimulationState& state);

// {"data":{…},"kind":"state"}
std::string state_line(const SimulationState& state);
// {"data":…,"id":N,"kind":"reply","ok":true}
std::string reply_ok_line(std::uint64_t id, const nlohmann::json& data);
// {"code":"…","error":"…","id":N,"kind":"reply","ok":false}
std::string reply_error_line(std::uint64_t id, std::string_view code, std::string_view message);

// Feed frames, one JSON text message each.
std::string like_frame(const Viewer& viewer, std::uint64_t count);
std::string chat_frame(const Viewer& viewer, std::string_view text);
std::string follow_frame(const Viewer& viewer);
std::string gift_frame(const Viewer& viewer, const Gift& gift, std::uint32_t repeat);
std::string join_frame(const Viewer& viewer);
std::string share_frame(const Viewer& viewer);
std::string interaction_frame(std::string_view profile, std::size_t index, const nlohmann::json& row);

}  // namespace simserver
