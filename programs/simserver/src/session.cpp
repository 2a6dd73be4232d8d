/*
 * Carries out the studio's requests and plays events between them. A line is parsed, then
 * dispatched by action type to a handle overload, which updates state_, publishes it and answers
 * with the request's id. tick runs alongside: it passes elapsed time to the generator, sends the
 * resulting frames and publishes moved counts at a limited pace. Both paths share state_ and the
 * publication timer. listening_ holds the address the feed was opened on, and the feed is closed
 * here only while it has a value.
 */
#include "session.h"

#include <variant>

#include "texts.h"

namespace simserver {

void Session::handle_line(std::string_view line) {
  auto request = parse_request_line(line);
  if (!request) {
    const auto& refusal = request.error();
    // A refused line leaves the state alone, so no state line comes before this reply; without an
    // id nothing is written.
    if (refusal.id) out_.write_line(reply_error_line(*refusal.id, refusal.code, refusal.message));
    return;
  }
  // Overload resolution picks the handler for each alternative, so an action type added to the
  // variant without its own handle does not compile.
  std::visit([&](const auto& action) { handle(request->id, action); }, request->action);
}

// Every publication restarts the interval, including one caused by a request, so the next line for
// moved counts waits a full kStateInterval from here.
void Session::publish_state() {
  out_.write_line(state_line(state_));
  since_state_ = std::chrono::milliseconds{0};
  counts_moved_ = false;
}

void Session::reply_ok(std::uint64_t id) { out_.write_line(reply_ok_line(id, state_to_json(state_))); }

// Accepted while stopped too: the rates are stored and shown, but a later start replaces them with
// its own.
void Session::handle(std::uint64_t id, const RatesAction& action) {
  state_.rates = action.rates;
  publish_state();
  reply_ok(id);
}

// A failed start also ends a session that was running, even when only the new address was bad.
// Counts, rates and endpoint keep their last values.
void Session::fail_start(std::uint64_t id, std::string_view code, std::string_view message) {
  if (listening_) feed_.close();
  listening_.reset();
  state_.active = false;
  state_.status = kStatusError;
  state_.error = message;
  publish_state();
  out_.write_line(reply_error_line(id, code, message));
}

void Session::handle(std::uint64_t id, const StartAction& action) {
  // get_ref throws on a value of another type, so the type is checked first.
  if (!action.endpoint.is_string()) return fail_start(id, codes::kEndpointInvalid, texts::kInvalidEndpoint);
  const auto& url = action.endpoint.get_ref<const std::string&>();
  const auto address = parse_listen_address(url);
  if (!address) {
    if (address.error() == EndpointProblem::not_loopback) {
      return fail_start(id, codes::kEndpointRefused, texts::kRefusedEndpoint);
    }
    return fail_start(id, codes::kEndpointInvalid, texts::kInvalidEndpoint);
  }

  // A second start for the address already served only retunes the rates:
  // the engine stays connected and the counts go on.
  const bool continuing = state_.active && listening_ == *address;
  if (!continuing) {
    if (auto opened = feed_.open(*address); !opened) {
      // Cleared first so that fail_start does not call close after an open that failed.
      listening_.reset();
      return opened.error() == FeedProblem::port_in_use
                 ? fail_start(id, codes::kEndpointUnavailable, texts::kPortInUse)
                 : fail_start(id, codes::kEndpointUnavailable, texts::kListenFailed);
    }
    listening_ = *address;
    // Reset only once the feed is open; a failed open leaves the previous counts in the state.
    state_.counts = Counts{};
    generator_.reset();
  }
  state_.active = true;
  state_.status = kStatusRunning;
  state_.error.clear();
  state_.endpoint = url;
  state_.rates = action.rates;
  publish_state();
  reply_ok(id);
}

// Stopping when already idle still publishes and succeeds, and it clears the error of an earlier
// failed start.
void Session::handle(std::uint64_t id, const StopAction&) {
  if (listening_) feed_.close();
  listening_.reset();
  state_.active = false;
  state_.status = kStatusIdle;
  state_.error.clear();
  publish_state();
  reply_ok(id);
}

void Session::handle(std::uint64_t id, const TriggerAction& action) {
  if (!state_.active) {
    out_.write_line(reply_error_line(id, codes::kNotStarted, texts::kNotStarted));
    return;
  }
  // The studio sends the row and the profile's rows but not the profile's
  // name; the engine knows its active profile.
  feed_.send(std::make_shared<const std::string>(interaction_frame("", action.index, action.row)));
  // A triggered row counts as an event only; likes, messages, follows and gifts stay as they are.
  state_.counts.events += 1;
  publish_state();
  reply_ok(id);
}

void Session::tick(std::chrono::milliseconds elapsed) {
  if (!state_.active) return;
  const double seconds = std::chrono::duration<double>(elapsed).count();
  auto output = generator_.tick(state_.rates, seconds);
  for (auto& frame : output.frames) feed_.send(std::make_shared<const std::string>(std::move(frame)));
  const Counts& added = output.added;
  if (added != Counts{}) {
    state_.counts.likes += added.likes;
    state_.counts.messages += added.messages;
    state_.counts.follows += added.follows;
    state_.counts.gifts += added.gifts;
    state_.counts.events += added.events;
    counts_moved_ = true;
  }
  // Time adds up even while no count moves, so the first event after a quiet spell is published in
  // its own tick. With steady events and 100 ms ticks, the sums 100 and 200 wait and 300
  // publishes.
  since_state_ += elapsed;
  if (counts_moved_ && since_state_ >= kStateInterval) publish_state();
}

// Writes no state line and leaves state_ unchanged.
void Session::shutdown() {
  if (listening_) feed_.close();
  listening_.reset();
}

}  // namespace simserver
