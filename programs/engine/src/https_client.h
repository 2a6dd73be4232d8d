#pragma once
// The engine's HTTPS requests to the maker's servers (the points server, the
// hosted overlay server) over libcurl: one request at a time on a handle
// that keeps its connection alive between requests, a bearer key that only
// ever travels in its header, bounded answers and bounded time.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace vey {

struct HttpsTarget {
  std::string base_url;  // "https://host[:port]", without a trailing "/"
  std::string key;       // sent as "Authorization: Bearer <key>"; none when empty
  std::string ca_file;   // extra certificate to trust (a server with its own certificate)
};

struct HttpsResponse {
  // 0: no answer at all (the connection failed or broke, or timed out):
  // the server may or may not have acted on the request.
  long status = 0;
  std::string body;
};

struct HttpsRequest {
  std::string method;
  std::string path;
  std::string_view body;  // sent when `has_body`
  bool has_body = false;
  std::string content_type = "application/json";
  std::string accept = "application/json";
  std::chrono::milliseconds time_limit{60'000};
  std::chrono::milliseconds connect_limit{10'000};
  const std::atomic<bool>* cancel = nullptr;  // when it turns true, the request ends unanswered
};

// Not thread-safe: one caller at a time. Never throws.
class HttpsClient {
 public:
  HttpsClient();
  ~HttpsClient();
  HttpsClient(const HttpsClient&) = delete;
  HttpsClient& operator=(const HttpsClient&) = delete;

  HttpsResponse call(const HttpsTarget& target, const HttpsRequest& request);

 private:
  void* handle_ = nullptr;  // CURL*
};

inline constexpr std::size_t kMaxHttpsResponseBytes = 8u << 20;

}  // namespace vey
