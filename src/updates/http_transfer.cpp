#include "updates/http_transfer.h"

#include <curl/curl.h>

#include <memory>
#include <new>
#include <stdexcept>
#include <mutex>

namespace brindle::updates {

namespace {

struct Sink {
  const TransferRequest* request = nullptr;
  CURL* curl = nullptr;
  std::string body;
  bool checked_status = false;
  long status = 0;
  std::optional<std::uint64_t> total;
  std::string failure;
  // Set when the body could not be taken; a literal, since building a text
  // can itself fail to allocate at that point.
  const char* fault = nullptr;
};

std::size_t take_data(Sink* sink, char* data, std::size_t n) {
  if (!sink->checked_status) {
    sink->checked_status = true;
    curl_easy_getinfo(sink->curl, CURLINFO_RESPONSE_CODE, &sink->status);
    if (sink->status < 200 || sink->status > 299) {
      sink->failure = "HTTP status " + std::to_string(sink->status);
      return CURL_WRITEFUNC_ERROR;
    }
    curl_off_t length = -1;
    if (curl_easy_getinfo(sink->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0)
      sink->total = static_cast<std::uint64_t>(length);
    // One allocation for a package of known size instead of repeated doubling.
    if (sink->total && *sink->total <= sink->request->max_bytes) sink->body.reserve(*sink->total);
  }
  if (sink->body.size() + n > sink->request->max_bytes) {
    sink->failure = "body larger than " + std::to_string(sink->request->max_bytes) + " bytes";
    return CURL_WRITEFUNC_ERROR;
  }
  sink->body.append(data, n);
  if (sink->request->on_chunk) sink->request->on_chunk(n, sink->total);
  return n;
}

// libcurl is C: an exception must not unwind through it. Buffering a package of
// hundreds of megabytes can fail to allocate, and the progress observer may
// throw too; either way the transfer ends with a failure, which a count other
// than the one given tells libcurl.
std::size_t on_data(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const std::size_t n = size * count;
  try {
    return take_data(sink, data, n);
  } catch (const std::bad_alloc&) {
    sink->fault = "out of memory while receiving the body";
  } catch (...) {
    sink->fault = "receiving the body failed";
  }
  return n == 0 ? 1 : 0;
}

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

std::expected<TransferResult, std::string> http_get(const TransferRequest& request) {
  global_init();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return std::unexpected(std::string("curl unavailable"));
  CURL* h = curl.get();

  Sink sink;
  sink.request = &request;
  sink.curl = h;
  char error[CURL_ERROR_SIZE] = {0};
  const char* protocols = request.allow_plain_http ? "http,https" : "https";
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(nullptr, curl_slist_free_all);
  if (!request.accept.empty()) headers.reset(curl_slist_append(nullptr, ("Accept: " + request.accept).c_str()));

  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, protocols);
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  // The address was checked in its normalised form: send exactly that path.
  curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_bytes));
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_USERAGENT, "Brindle-updater");
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_data);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  if (headers) curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

  CURLcode rc = curl_easy_perform(h);
  if (rc != CURLE_OK) {
    if (sink.fault) {
      std::string{}.swap(sink.body);  // give the memory back before describing the failure
      return std::unexpected(std::string(sink.fault));
    }
    if (!sink.failure.empty()) return std::unexpected(sink.failure);
    return std::unexpected(std::string(curl_easy_strerror(rc)) + (error[0] ? std::string(": ") + error : ""));
  }
  if (!sink.checked_status) curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &sink.status);  // empty body
  if (sink.status < 200 || sink.status > 299)
    return std::unexpected("HTTP status " + std::to_string(sink.status));
  return TransferResult{sink.status, std::move(sink.body)};
}

}  // namespace brindle::updates
