#pragma once
// The HTTP side of the interactions overlay (gifts_board.h):
//
// Publish interface (after the publish key was checked for <streamer>):
//   POST /publish/<streamer>/gifts/<project>/link          {"token"}: a fresh link, older ones revoked
//   POST /publish/<streamer>/gifts/<project>/revoke        {"revoked": n}
//   PUT  /publish/<streamer>/gifts/<project>?base=<rev>    PNG bytes → {"revision","sha256","published_at"},
//                                                          409 {"error","revision"} when <rev> is not current
//
// Public, opened by a project's link (`streamer` and `token`):
//   GET /overlays/gifts/overlay   the page: the newest picture, refreshed when it changes
//   GET /overlays/gifts/picture   that picture, with an ETag; 304 on If-None-Match; 404 before the first upload
#include <optional>
#include <string>
#include <string_view>

#include "admin_api.h"
#include "gifts_board.h"
#include "public_site.h"
#include "request_target.h"

namespace overlay_server {

inline constexpr std::string_view kGiftsPublishPrefix = "/gifts/";

// `rest` is what follows "/publish/<streamer>" in the path.
AdminReply handle_gifts_publish(GiftsBoard& board, std::string_view method, const std::string& streamer,
                                std::string_view rest, std::string_view query, const std::string& body);

// The answer for a public path under "/overlays/gifts/", or nothing for any
// other path (the generic site answers those).
std::optional<PublicReply> gifts_public(const GiftsBoard& board, std::string_view path, const FormPairs& query,
                                        std::string_view if_none_match);

// The hosted page's document.
std::string_view gifts_page();

}  // namespace overlay_server
