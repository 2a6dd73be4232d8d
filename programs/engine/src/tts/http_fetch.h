#pragma once
// Downloads from the voice host with libcurl: plain GETs with bounded size
// and time, a progress callback that can also stop the transfer.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vey::tts {

enum class FetchError { Network, TimedOut, TooLarge, Cancelled };

struct FetchOptions {
  std::uint64_t max_bytes = 0;
  std::chrono::seconds time_limit{30};
  bool allow_plain_http = false;  // only for a loopback voice host (tests)
  // Called with (received, expected total or 0) as data arrives and about once
  // a second otherwise; returning false stops the transfer (Cancelled).
  std::function<bool(std::uint64_t, std::uint64_t)> progress;
};

// Hands the body to `sink` chunk by chunk; `sink` returning false stops the
// transfer (Cancelled). HTTP statuses of 400 and above are network errors.
std::expected<void, FetchError> http_get(const std::string& url, const FetchOptions& options,
                                         const std::function<bool(std::string_view)>& sink);

}  // namespace vey::tts
