#pragma once
// Turns rates and elapsed time into events. Each kind keeps a fractional
// credit between ticks, so 0.5 follows per second gives one follow every two
// seconds whatever the tick length, and 10,000 likes per second cost one
// batched "like" frame per tick.
#include <cstdint>
#include <string>
#include <vector>

#include "audience.h"
#include "messages.h"
#include "rates.h"

namespace simserver {

// Background activity that comes with a busy chat: gifts (counted), joins and
// shares (not counted). Kept modest and bounded.
struct AmbientRates {
  double gifts = 0;
  double joins = 0;
  double shares = 0;
};
AmbientRates ambient_rates(const Rates& rates);

struct TickOutput {
  Counts added;
  std::vector<std::string> frames;
};

class Credit {
 public:
  // Adds rate × seconds and takes out the whole events now due.
  std::uint64_t take(double rate, double seconds);
  void reset() { value_ = 0; }

 private:
  double value_ = 0;
};

class EventGenerator {
 public:
  explicit EventGenerator(std::uint32_t seed) : audience_(seed) {}

  TickOutput tick(const Rates& rates, double seconds);
  void reset();

 private:
  Audience audience_;
  Credit likes_, messages_, follows_, gifts_, joins_, shares_;
};

}  // namespace simserver
