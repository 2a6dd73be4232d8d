/*
 * Sends one request on a reused libcurl handle and returns the answer, or status 0 when none
 * arrived whole. During the blocking transfer, libcurl calls collect to gather the body and
 * check_cancel to learn whether to give up.
 */
#include "https_client.h"

#include <curl/curl.h>

#include <mutex>

namespace vey {

namespace {

// Returning fewer bytes than offered makes libcurl fail the transfer, so an answer over the limit
// reaches the caller as status 0 and not as a truncated body.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
  auto* out = static_cast<std::string*>(user);
  const std::size_t bytes = size * count;
  if (out->size() + bytes > kMaxHttpsResponseBytes) return 0;  // stops the transfer
  out->append(data, bytes);
  return bytes;
}

// Any value but 0 makes libcurl abort the transfer.
int check_cancel(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const std::atomic<bool>*>(user)->load() ? 1 : 0;
}

}  // namespace

HttpsClient::HttpsClient() {
  // Global setup must run once per process, and clients may be built on several threads.
  static std::once_flag global;
  std::call_once(global, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  handle_ = curl_easy_init();
}

HttpsClient::~HttpsClient() {
  if (handle_) curl_easy_cleanup(static_cast<CURL*>(handle_));
}

HttpsResponse HttpsClient::call(const HttpsTarget& target, const HttpsRequest& request) {
  HttpsResponse out;
  CURL* handle = static_cast<CURL*>(handle_);
  if (!handle) return out;
  // Options of the previous request must not leak into this one; the
  // connection cache survives the reset.
  curl_easy_reset(handle);
  const std::string url = target.base_url + request.path;
  std::string received;
  curl_slist* headers = nullptr;
  // The key only ever travels in this header; it is never logged.
  const std::string authorization = "Authorization: Bearer " + target.key;
  const std::string content_type = "Content-Type: " + request.content_type;
  const std::string accept = "Accept: " + request.accept;
  if (!target.key.empty()) headers = curl_slist_append(headers, authorization.c_str());
  headers = curl_slist_append(headers, content_type.c_str());
  headers = curl_slist_append(headers, accept.c_str());
  // No "100-continue" round trip before a picture's bytes.
  headers = curl_slist_append(headers, "Expect:");
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  // The settings allow plain HTTP only for a server on this computer.
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  // libcurl does not copy the body, so the view must stay valid until the transfer ends. Its size
  // is given explicitly because a view has no terminating zero.
  if (request.has_body) {
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  }
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_limit.count()));
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(request.time_limit.count()));
  if (!target.ca_file.empty()) curl_easy_setopt(handle, CURLOPT_CAINFO, target.ca_file.c_str());
  if (request.cancel) {
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, check_cancel);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(request.cancel));
    // Progress callbacks are off by default; without this line, cancel would have no effect.
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  }
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &received);
  // An HTTP error such as 404 still counts as CURLE_OK and is returned with its status. On a
  // failure the partial body is dropped.
  if (curl_easy_perform(handle) == CURLE_OK) {
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &out.status);
    out.body = std::move(received);
  }
  // The handle keeps a pointer to this list, so it is freed only after the transfer; the next call
  // resets the handle before using it.
  curl_slist_free_all(headers);
  return out;
}

}  // namespace vey
