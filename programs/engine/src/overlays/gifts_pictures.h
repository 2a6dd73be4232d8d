#pragma once
// Gift pictures of the interactions overlay that the studio's profiles name
// by address (a gift's picture on the live platform's media servers): the
// engine fetches them and hands the page a data URL, so the page never loads
// a remote address into its canvas. Only https addresses on the media
// domains are fetched, with no redirect, a short time limit and a size
// limit; only PNG, JPEG, WebP and GIF bytes are answered (judged by their
// signature, never by the server's word).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "https_client.h"

namespace vey::overlays {

struct GiftPictureOptions {
  // Hosts whose pictures may be fetched, each with its subdomains; by default
  // the deployment's media domains.
  std::vector<std::string> media_domains;
  // One GET of an https address; by default over libcurl.
  std::function<HttpsResponse(const std::string& host, const std::string& target)> fetch;
  std::function<std::int64_t()> now_ms;
  std::size_t max_bytes = 2u << 20;
  std::size_t cache_entries = 128;
  // A picture that could not be had is not asked for again for this long:
  // each attempt holds the engine for up to the fetch's time limit.
  std::int64_t retry_after_ms = 60'000;
};

class GiftPictures {
 public:
  explicit GiftPictures(GiftPictureOptions options = {});

  // The picture at `url` as a data URL, or nothing when the address is not
  // allowed or the picture cannot be had.
  std::optional<std::string> picture(const std::string& url);

 private:
  std::optional<std::string> fetch_picture(const std::string& url);

  GiftPictureOptions options_;
  std::list<std::pair<std::string, std::string>> cache_;  // newest first
  std::map<std::string, std::int64_t> failed_;             // by address: when it failed
};

// The host and target of an https address on one of the domains (or a
// subdomain of one), on the default port; nothing for any other address.
std::optional<std::pair<std::string, std::string>> media_address(std::string_view url,
                                                                 const std::vector<std::string>& domains);

// "data:image/<type>;base64,…" for PNG, JPEG, WebP or GIF bytes, by their signature.
std::optional<std::string> picture_data_url(std::string_view bytes);

}  // namespace vey::overlays
