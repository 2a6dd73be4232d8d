#include "feed_messages.h"

#include "json_guard.h"

namespace overlay_server {
using nlohmann::json;

// Sequences travel as decimal strings: the pages compare them as unbounded
// integers and never lose digits to floating point.

// Keys in the order dump_json() writes an object's (byte order), so that the
// text is the one a JSON object of these members would give.
FollowFrameParts::FollowFrameParts(std::string_view streamer, const FollowEvent& event)
    : requested_at_(dump_json(event.requested_at)) {
  tail_ = R"(,"sequence":)" + dump_json(std::to_string(event.sequence)) + R"(,"streamer_username":)" +
          dump_json(streamer) + R"(,"type":"follow","viewer":)" + dump_json(event.viewer) + "}";
}

std::string FollowFrameParts::frame(std::string_view overlay) const {
  std::string text = dump_json(overlay);
  std::string out;
  out.reserve(16 + text.size() + 16 + requested_at_.size() + tail_.size());
  out += R"({"overlay_id":)";
  out += text;
  out += R"(,"requested_at":)";
  out += requested_at_;
  out += tail_;
  return out;
}

std::string follow_frame(std::string_view overlay, std::string_view streamer, const FollowEvent& event) {
  return FollowFrameParts(streamer, event).frame(overlay);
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
