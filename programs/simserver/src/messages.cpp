/*
 * Builds the JSON text for state lines, replies and feed frames. Each builder assembles a json
 * value from braced pairs and passes it through dump_json, which keeps the text compact and on one
 * line and replaces invalid UTF-8. The frames that show a viewer share one helper for it, so a
 * change there reaches all of them.
 */
#include "messages.h"

#include "json_guard.h"

namespace simserver {
namespace {

using nlohmann::json;

// Only what the viewer is: an absent member means no.
json user(const Viewer& viewer) {
  // Both names are written even when empty; the members below appear only when they say something.
  // A level or rank of 0 means none and is left out.
  json out{{"nickname", viewer.nickname}, {"username", viewer.username}};
  if (viewer.follower) out["follower"] = true;
  if (viewer.subscriber) out["subscriber"] = true;
  if (viewer.moderator) out["moderator"] = true;
  if (viewer.team_level > 0) out["team_level"] = viewer.team_level;
  if (viewer.top_gifter_rank > 0) out["top_gifter_rank"] = viewer.top_gifter_rank;
  return out;
}

json counts_to_json(const Counts& counts) {
  return {{"events", counts.events},
          {"follows", counts.follows},
          {"gifts", counts.gifts},
          {"likes", counts.likes},
          {"messages", counts.messages}};
}

}  // namespace

json state_to_json(const SimulationState& state) {
  // nlohmann turns a braced list into an object when each element is a pair that starts with a
  // string; adding an element of another shape would make the whole value an array. Its default
  // object sorts keys, so the order written here does not affect the output.
  return {{"active", state.active}, {"counts", counts_to_json(state.counts)}, {"endpoint", state.endpoint},
          {"error", state.error},   {"rates", rates_to_json(state.rates)},    {"status", state.status}};
}

std::string state_line(const SimulationState& state) {
  return dump_json({{"data", state_to_json(state)}, {"kind", "state"}});
}

std::string reply_ok_line(std::uint64_t id, const json& data) {
  // The data goes in as a nested value, not as quoted text, and may be of any JSON type.
  return dump_json({{"data", data}, {"id", id}, {"kind", "reply"}, {"ok", true}});
}

std::string reply_error_line(std::uint64_t id, std::string_view code, std::string_view message) {
  return dump_json({{"code", code}, {"error", message}, {"id", id}, {"kind", "reply"}, {"ok", false}});
}

std::string like_frame(const Viewer& viewer, std::uint64_t count) {
  // One frame stands for count likes from the same viewer.
  return dump_json({{"count", count}, {"type", "like"}, {"user", user(viewer)}});
}

std::string chat_frame(const Viewer& viewer, std::string_view text) {
  return dump_json({{"text", text}, {"type", "chat"}, {"user", user(viewer)}});
}

std::string follow_frame(const Viewer& viewer) { return dump_json({{"type", "follow"}, {"user", user(viewer)}}); }

std::string gift_frame(const Viewer& viewer, const Gift& gift, std::uint32_t repeat) {
  return dump_json({{"gift", {{"coins", gift.coins}, {"id", gift.id}, {"name", gift.name}}},
                    {"repeat", repeat},
                    {"type", "gift"},
                    {"user", user(viewer)}});
}

std::string join_frame(const Viewer& viewer) { return dump_json({{"type", "join"}, {"user", user(viewer)}}); }

std::string share_frame(const Viewer& viewer) { return dump_json({{"type", "share"}, {"user", user(viewer)}}); }

std::string interaction_frame(std::string_view profile, std::size_t index, const json& row) {
  // The row is passed on unchanged, next to its zero-based index.
  return dump_json({{"index", index}, {"profile", profile}, {"row", row}, {"type", "interaction"}});
}

}  // namespace simserver
