#pragma once
// The rehearsal itself: answers the studio's requests, keeps the state that
// it reports, and plays events while active. Runs on one thread; the program
// calls it from its I/O loop only.
#include <chrono>
#include <optional>
#include <string_view>

#include "endpoint.h"
#include "feed.h"
#include "generator.h"
#include "messages.h"
#include "request.h"

namespace simserver {

// While counts move, state lines are spaced at least this far apart in the
// session's own time, which keeps them at no more than four per second.
inline constexpr std::chrono::milliseconds kStateInterval{250};

class Session {
 public:
  Session(Feed& feed, LineOutput& out, EventGenerator& generator) : feed_(feed), out_(out), generator_(generator) {}

  // Handles one request line: writes the new state first when the request
  // changed it, then exactly one reply when the line carries a usable id.
  void handle_line(std::string_view line);

  // Plays `elapsed` worth of events. Only meaningful while active.
  void tick(std::chrono::milliseconds elapsed);

  // Closes the feed at the end of the program.
  void shutdown();

  bool active() const { return state_.active; }
  const SimulationState& state() const { return state_; }

 private:
  void handle(std::uint64_t id, const RatesAction& action);
  void handle(std::uint64_t id, const StartAction& action);
  void handle(std::uint64_t id, const StopAction& action);
  void handle(std::uint64_t id, const TriggerAction& action);

  void fail_start(std::uint64_t id, std::string_view code, std::string_view message);
  void publish_state();
  void reply_ok(std::uint64_t id);

  Feed& feed_;
  LineOutput& out_;
  EventGenerator& generator_;
  SimulationState state_;
  std::optional<ListenAddress> listening_;
  std::chrono::milliseconds since_state_{0};
  bool counts_moved_ = false;
};

}  // namespace simserver
