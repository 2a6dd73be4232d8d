#pragma once
// Download progress for the updates panel, at most one report per 150 ms so a
// fast download does not flood the page with events.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include <nlohmann/json.hpp>

namespace brindle::updates {

using Clock = std::function<std::chrono::steady_clock::time_point()>;

// Strictly more than 150 ms since the last report.
bool report_due(std::chrono::nanoseconds since_last_report);

class ProgressThrottle {
 public:
  // The download starts now: no report before 150 ms have passed.
  explicit ProgressThrottle(Clock now);
  // The payload {"received", "total"} to send for this chunk, if one is due.
  std::optional<nlohmann::json> on_chunk(std::uint64_t size, std::optional<std::uint64_t> total);

 private:
  Clock now_;
  std::chrono::steady_clock::time_point last_report_;
  std::uint64_t received_ = 0;
};

}  // namespace brindle::updates
