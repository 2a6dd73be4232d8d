#include "updates/progress_throttle.h"

namespace brindle::updates {

bool report_due(std::chrono::nanoseconds since_last_report) {
  return since_last_report > std::chrono::milliseconds(150);
}

ProgressThrottle::ProgressThrottle(Clock now) : now_(std::move(now)), last_report_(now_()) {}

std::optional<nlohmann::json> ProgressThrottle::on_chunk(std::uint64_t size, std::optional<std::uint64_t> total) {
  received_ += size;
  auto now = now_();
  if (!report_due(now - last_report_)) return std::nullopt;
  // The time moves on whether or not the page gets the event.
  last_report_ = now;
  return nlohmann::json{{"received", received_}, {"total", total ? nlohmann::json(*total) : nlohmann::json(nullptr)}};
}

}  // namespace brindle::updates
