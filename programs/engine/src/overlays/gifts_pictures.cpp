/*
 * Turns the web address of a gift picture into a data URL, fetching over HTTPS only from the
 * allowed domains. picture() checks the address, then looks in cache_, then in failed_, and only
 * then lets fetch_picture() go to the network. Successes are kept with the most recently used
 * first, failures with their time so that they are not retried too soon. No lock is taken here and
 * even a cache hit reorders cache_, so calls must not overlap.
 */
#include "overlays/gifts_pictures.h"

#include <algorithm>

#include "tts/speech.h"
#include "urls.h"

#ifndef VEY_MEDIA_DOMAINS
#define VEY_MEDIA_DOMAINS ""
#endif

namespace vey::overlays {

namespace {

constexpr std::chrono::milliseconds kConnectLimit{4'000};
constexpr std::chrono::milliseconds kTimeLimit{8'000};

// Splits at commas and skips empty items: "a.example,,b.example" gives two domains. Spaces are not
// trimmed.
std::vector<std::string> deployment_domains() {
  std::vector<std::string> out;
  std::string_view list = VEY_MEDIA_DOMAINS;
  while (!list.empty()) {
    const auto comma = list.find(',');
    if (comma != 0) out.emplace_back(list.substr(0, comma));
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return out;
}

HttpsResponse curl_fetch(const std::string& host, const std::string& target) {
  // One handle per fetch: pictures are few, and a handle kept alive would tie
  // the engine's state to a connection to someone else's server.
  HttpsClient client;
  HttpsRequest request;
  request.method = "GET";
  request.path = target;
  request.accept = "image/png, image/jpeg, image/webp, image/gif";
  request.time_limit = kTimeLimit;
  request.connect_limit = kConnectLimit;
  return client.call(HttpsTarget{"https://" + host, "", ""}, request);
}

// A steady clock, so setting the computer's time neither shortens nor prolongs the wait before a
// retry.
std::int64_t steady_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

std::optional<std::pair<std::string, std::string>> media_address(std::string_view url,
                                                                 const std::vector<std::string>& domains) {
  const auto parts = parse_url(url);
  if (!parts || parts->scheme != "https" || parts->port != 443) return std::nullopt;
  const std::string& host = parts->host;
  // The dot test keeps lookalikes out. For "example.com", "img.example.com" passes because host[15
  // - 11 - 1] is a dot, while "badexample.com" has a "d" there. The length test keeps that index
  // from wrapping below zero.
  const bool allowed = std::ranges::any_of(domains, [&](const std::string& domain) {
    return !domain.empty() &&
           (host == domain || (host.size() > domain.size() && host.ends_with(domain) &&
                               host[host.size() - domain.size() - 1] == '.'));
  });
  if (!allowed) return std::nullopt;
  return std::pair{host, parts->target};
}

// The type comes from the leading bytes, not from what the server declares. RIFF also opens other
// formats, so WebP needs its mark at byte 8 too.
std::optional<std::string> picture_data_url(std::string_view bytes) {
  std::string_view type;
  if (bytes.starts_with(std::string_view("\x89PNG\r\n\x1a\n", 8))) {
    type = "png";
  } else if (bytes.starts_with("\xff\xd8\xff")) {
    type = "jpeg";
  } else if (bytes.starts_with("GIF87a") || bytes.starts_with("GIF89a")) {
    type = "gif";
  } else if (bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP") {
    type = "webp";
  } else {
    return std::nullopt;
  }
  return "data:image/" + std::string(type) + ";base64," + tts::base64(bytes);
}

GiftPictures::GiftPictures(GiftPictureOptions options) : options_(std::move(options)) {
  if (options_.media_domains.empty()) options_.media_domains = deployment_domains();
  if (!options_.fetch) options_.fetch = curl_fetch;
  if (!options_.now_ms) options_.now_ms = steady_ms;
}

std::optional<std::string> GiftPictures::picture(const std::string& url) {
  // Refused addresses return before failed_ is touched, so they never push out a real failure.
  if (!media_address(url, options_.media_domains)) return std::nullopt;
  const auto cached = std::ranges::find(cache_, url, &std::pair<std::string, std::string>::first);
  if (cached != cache_.end()) {
    // splice moves the entry to the front without copying it.
    cache_.splice(cache_.begin(), cache_, cached);
    return cache_.front().second;
  }
  // Taken before the fetch, so the wait after a failure counts from its start.
  const std::int64_t now = options_.now_ms();
  if (const auto failed = failed_.find(url); failed != failed_.end()) {
    if (now - failed->second < options_.retry_after_ms) return std::nullopt;
    failed_.erase(failed);
  }
  auto picture = fetch_picture(url);
  if (!picture) {
    // Bounded like the cache: the oldest failure goes first.
    if (failed_.size() >= options_.cache_entries) {
      failed_.erase(std::ranges::min_element(failed_, {}, [](const auto& entry) { return entry.second; }));
    }
    failed_[url] = now;
    return std::nullopt;
  }
  cache_.emplace_front(url, *picture);
  // Hits move to the front, so the last entry is the one unused for longest.
  if (cache_.size() > options_.cache_entries) cache_.pop_back();
  return picture;
}

std::optional<std::string> GiftPictures::fetch_picture(const std::string& url) {
  const auto address = media_address(url, options_.media_domains);
  if (!address) return std::nullopt;
  const HttpsResponse response = options_.fetch(address->first, address->second);
  // Anything but a 200 counts as a failure, redirects included.
  if (response.status != 200 || response.body.empty() || response.body.size() > options_.max_bytes) return std::nullopt;
  return picture_data_url(response.body);
}

}  // namespace vey::overlays
