/*
 * Turns rates and a time step into event counts and ready JSON frames. A tick derives background
 * rates from the tuned ones, passes each rate through its own credit to get whole events, and
 * draws viewers, chat lines and gifts from one audience. Credits and audience live on between
 * ticks, so the order of the draws shapes what a seed produces.
 */
#include "generator.h"

#include <algorithm>
#include <cmath>

namespace simserver {

// The caps apply to the finished sums: 200 messages and no likes give 0.02 × 200 = 4 gifts, cut to
// 2.
AmbientRates ambient_rates(const Rates& rates) {
  return AmbientRates{
      .gifts = std::min(2.0, 0.02 * rates.messages + 0.0002 * rates.likes),
      .joins = std::min(5.0, 0.2 * rates.messages + 0.5 * rates.follows),
      .shares = std::min(0.5, 0.01 * rates.messages + 0.0001 * rates.likes),
  };
}

std::uint64_t Credit::take(double rate, double seconds) {
  value_ += rate * seconds;
  // The small allowance absorbs rounding in the running sum (twenty steps of
  // 0.05 must make one whole event, not 0.9999999).
  const double whole = std::floor(value_ + 1e-9);
  if (whole < 1) return 0;
  // When the allowance rounds 0.9999999999 up to one event, the subtraction lands just below zero;
  // the clamp keeps that debt out of the next step.
  value_ = std::max(0.0, value_ - whole);
  return static_cast<std::uint64_t>(whole);
}

void EventGenerator::reset() {
  for (Credit* credit : {&likes_, &messages_, &follows_, &gifts_, &joins_, &shares_}) credit->reset();
}

TickOutput EventGenerator::tick(const Rates& rates, double seconds) {
  TickOutput out;
  const auto ambient = ambient_rates(rates);

  out.added.likes = likes_.take(rates.likes, seconds);
  if (out.added.likes > 0) out.frames.push_back(like_frame(audience_.viewer(), out.added.likes));

  out.added.messages = messages_.take(rates.messages, seconds);
  for (std::uint64_t i = 0; i < out.added.messages; ++i) {
    // Drawn in its own statement because C++ leaves the evaluation order of call arguments open,
    // which would let the same seed pair viewers and lines differently.
    const auto viewer = audience_.viewer();
    out.frames.push_back(chat_frame(viewer, audience_.chat_line()));
  }

  out.added.follows = follows_.take(rates.follows, seconds);
  for (std::uint64_t i = 0; i < out.added.follows; ++i) out.frames.push_back(follow_frame(audience_.viewer()));

  out.added.gifts = gifts_.take(ambient.gifts, seconds);
  for (std::uint64_t i = 0; i < out.added.gifts; ++i) {
    const auto viewer = audience_.viewer();
    const auto& gift = audience_.gift();
    out.frames.push_back(gift_frame(viewer, gift, audience_.gift_repeat()));
  }

  for (auto n = joins_.take(ambient.joins, seconds); n > 0; --n) out.frames.push_back(join_frame(audience_.viewer()));
  for (auto n = shares_.take(ambient.shares, seconds); n > 0; --n) {
    out.frames.push_back(share_frame(audience_.viewer()));
  }
  return out;
}

}  // namespace simserver
