/*
 * Runs one blocking GET through a libcurl easy handle and streams the body to the caller's sink.
 * http_get shares a stack-held Transfer with two callbacks; either can abort the transfer, and the
 * flag it leaves there lets http_get tell a size stop or a caller's stop from a network failure.
 * The sink may already have taken chunks when an error comes back, so partial output is the
 * caller's to discard.
 */
#include "tts/http_fetch.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace vey::tts {

namespace {

struct Transfer {
  const FetchOptions* options = nullptr;
  const std::function<bool(std::string_view)>* sink = nullptr;
  std::uint64_t received = 0;
  bool too_large = false;
  bool stopped = false;
};

std::size_t on_data(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t bytes = size * count;
  transfer->received += bytes;
  // Checked before the chunk is handed on, so the sink gets no bytes past the limit; max_bytes of
  // 0 means no limit. Returning 0 for a non-empty chunk makes libcurl abort.
  if (transfer->options->max_bytes && transfer->received > transfer->options->max_bytes) {
    transfer->too_large = true;
    return 0;
  }
  if (!(*transfer->sink)(std::string_view(data, bytes))) {
    transfer->stopped = true;
    return 0;
  }
  return bytes;
}

int on_progress(void* user, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) {
  auto* transfer = static_cast<Transfer*>(user);
  if (!transfer->options->progress) return 0;
  const bool go_on = transfer->options->progress(now > 0 ? static_cast<std::uint64_t>(now) : 0,
                                                 total > 0 ? static_cast<std::uint64_t>(total) : 0);
  if (!go_on) transfer->stopped = true;
  return go_on ? 0 : 1;
}

}  // namespace

std::expected<void, FetchError> http_get(const std::string& url, const FetchOptions& options,
                                         const std::function<bool(std::string_view)>& sink) {
  static std::once_flag global;
  // Global initialisation must not race between threads making their first request.
  std::call_once(global, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return std::unexpected(FetchError::Network);
  Transfer transfer{&options, &sink};
  CURL* handle = curl.get();
  const char* protocols = options.allow_plain_http ? "http,https" : "https";
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, protocols);
  // Redirects need the same list, or an https download could be sent on to plain http.
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 5L);
  // Keeps libcurl from using signals for timeouts, which would disturb a multi-threaded process.
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, 20L);
  curl_easy_setopt(handle, CURLOPT_TIMEOUT, static_cast<long>(options.time_limit.count()));
  // A host that stops sending for a minute is given up on long before the limit.
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, 60L);
  curl_easy_setopt(handle, CURLOPT_USERAGENT, "Brindle voices");
  if (options.max_bytes) {
    // Refuses early when the server announces a larger body; the count in on_data covers bodies
    // sent without a length.
    curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.max_bytes));
  }
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_data);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer);
  // libcurl leaves the progress callback off by default, so without this on_progress would not
  // run.
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);

  const CURLcode code = curl_easy_perform(handle);
  if (code == CURLE_OK) return {};
  // A callback's abort reaches here as a generic libcurl error, so the flags are read before the
  // remaining codes.
  if (transfer.too_large || code == CURLE_FILESIZE_EXCEEDED) return std::unexpected(FetchError::TooLarge);
  if (transfer.stopped) return std::unexpected(FetchError::Cancelled);
  if (code == CURLE_OPERATION_TIMEDOUT) return std::unexpected(FetchError::TimedOut);
  return std::unexpected(FetchError::Network);
}

}  // namespace vey::tts
