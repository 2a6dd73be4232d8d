#pragma once
// Entity tags of the JSON resources the pages poll.
#include <string>
#include <string_view>

namespace overlay_server {

// A strong tag drawn from the body's SHA-256: equal bodies, equal tags.
std::string etag_for(std::string_view body);

// If-None-Match: "*" or a comma-separated list of tags, compared weakly
// (a "W/" prefix is ignored on either side).
bool etag_matches(std::string_view if_none_match, std::string_view etag);

}  // namespace overlay_server
