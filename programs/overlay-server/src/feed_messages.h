#pragma once
// The JSON text frames the feeds send to the pages.
#include <string>
#include <string_view>

#include "store.h"

namespace overlay_server {

// {"type":"follow","overlay_id","streamer_username","sequence","viewer","requested_at"}
std::string follow_frame(std::string_view overlay, std::string_view streamer, const FollowEvent& event);

// One follow's frames for each follow overlay: the viewer, often the
// largest part, is written out once for all of them. Each frame is the
// same text follow_frame() gives.
class FollowFrameParts {
 public:
  FollowFrameParts(std::string_view streamer, const FollowEvent& event);
  std::string frame(std::string_view overlay) const;

 private:
  std::string requested_at_;  // as JSON text
  std::string tail_;          // from "sequence" to the end
};

// {"type":"card","streamer_username","event_id","sequence","requested_at","trigger","viewer"}
std::string card_frame(std::string_view streamer, const CardEvent& card);

// {"type":"status","connected":true}
std::string status_frame(bool connected);

// {"type":"access_denied"}, sent before the feed of a revoked token closes.
std::string access_denied_frame();

}  // namespace overlay_server
