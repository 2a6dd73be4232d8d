#pragma once
// One HTTP(S) GET with the limits the updater needs: a size cap enforced while
// the body arrives, a time-out for the whole transfer, no redirects (a feed or
// package address is only trusted after its own checks), and plain HTTP only
// when asked for.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

namespace brindle::updates {

// Called for every piece of the body: its size and the length the server
// announced, if it announced one.
using ChunkObserver = std::function<void(std::uint64_t size, std::optional<std::uint64_t> total)>;

struct TransferRequest {
  std::string url;
  bool allow_plain_http = false;
  std::chrono::milliseconds timeout{30000};
  std::uint64_t max_bytes = 0;
  std::string accept;  // Accept header, when not empty
  ChunkObserver on_chunk;
};

struct TransferResult {
  long status = 0;  // 200–299 only: anything else is a failure
  std::string body;
};

// The failure is an English description for logs and tests, never shown to users.
std::expected<TransferResult, std::string> http_get(const TransferRequest& request);

}  // namespace brindle::updates
