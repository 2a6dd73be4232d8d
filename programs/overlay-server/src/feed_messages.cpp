#include "feed_messages.h"

#include "json_guard.h"

namespace overlay_server {
using nlohmann::json;

// Sequences travel as decimal strings: the pages compare them as unbounded
// integers and never lose digits to floating point.

std::string follow_frame(std::string_view overlay, std::string_view streamer, const FollowEvent& event) {
  return dump_json({{"type", "follow"},
                    {"overlay_id", overlay},
                    {"streamer_username", streamer},
                    {"sequence", std::to_string(event.sequence)},
                    {"viewer", event.viewer},
                    {"requested_at", event.requested_at}});
}

std::string card_frame(std::string_view streamer, const CardEvent& card) {
  return dump_json({{"type", "card"},
                    {"streamer_username", streamer},
                    {"event_id", card.event_id},
                    {"sequence", std::to_string(card.sequence)},
                    {"requested_at", card.requested_at},
                    {"trigger", card.trigger},
                    {"viewer", card.viewer}});
}

std::string status_frame(bool connected) { return dump_json({{"type", "status"}, {"connected", connected}}); }

std::string access_denied_frame() { return dump_json({{"type", "access_denied"}}); }

}  // namespace overlay_server
