// The end of a run: who may end it, what it releases, and what the pages
// are told.
#include <gtest/gtest.h>

#include "platform/process.h"
#include "sim_test_support.h"

namespace {

using namespace brindle::simulation;
using brindle::testing::process_gone;
using brindle::testing::state_events;
using nlohmann::json;

// Calls stop_simulation directly on the test's thread, against a LinkCore that can hold a spawned
// fake server, waiting tickets and a stored state. With true as second argument the stop applies
// only to the current generation, 5 here, and it updates the state and tells the host. With false
// it ends the run of whatever generation and leaves the state as it was. Tests set up the run
// first, then stop it, and can check at once, because the work is done when the call returns.
class Stop : public ::testing::Test {
 protected:
  void SetUp() override {
    core_->engine = std::make_shared<brindle::Engine>(std::nullopt);
    core_->simulation = std::make_shared<brindle::Simulation>();
    core_->host = &host_;
    sim().run_generation = 5;
  }
  brindle::Simulation& sim() { return *core_->simulation; }

  // A recorded server run, as a start leaves it.
  pid_t record_server() {
    auto child = brindle::platform::ChildProcess::spawn({.argv = {FAKE_SIMSERVER_PATH, "--simulation"}});
    EXPECT_TRUE(child);
    // Read before the child moves into the slot; the number lets a test ask about the process
    // after the slot is emptied.
    const pid_t pid = child->pid();
    // The test keeps a share of the queue to see whether a stop closed it. No writer thread runs
    // here, so pushed frames simply stay queued.
    queue_ = std::make_shared<brindle::ipc::WriterQueue>(16);
    core_->process.emplace(std::move(*child), queue_);
    sim().is_running = true;
    return pid;
  }
  std::optional<brindle::ipc::PendingTicket> wait_pending(std::uint64_t id) {
    auto ticket = core_->pending.register_pending(id, "simulation", sim().is_running);
    if (!ticket) return std::nullopt;
    return std::move(*ticket);
  }
  void set_state(json state) {
    std::lock_guard lock(sim().state_mutex);
    sim().state = std::move(state);
  }
  json stored() {
    std::lock_guard lock(sim().state_mutex);
    return sim().state;
  }
  // Does not wait: a ticket that has no answer yet gives "<nothing>", which no expected error text
  // equals.
  static std::string received(brindle::ipc::PendingTicket& ticket) {
    auto [outcome, result] = ticket.receiver().wait_until(std::chrono::steady_clock::now());
    if (outcome != brindle::ipc::ReplyChannel::Outcome::Value) return "<nothing>";
    return *result ? "<data>" : result->error();
  }

  brindle::testing::FakeHost host_;
  std::shared_ptr<LinkCore> core_ = std::make_shared<LinkCore>();
  std::shared_ptr<brindle::ipc::WriterQueue> queue_;
};

// The rates and counts are not zero, so a stop that reset them would show in the comparison.
json active_state() {
  json state = brindle::initial_simulation_state();
  state["active"] = true;
  state["status"] = "running";
  state["rates"]["likes"] = 40;
  state["counts"]["likes"] = 17;
  state["endpoint"] = "ws://127.0.0.1:9000";
  return state;
}

TEST_F(Stop, AFailureStopOfAnOlderRunChangesNothing) {
  const pid_t server = record_server();
  auto waiting = wait_pending(1);
  set_state(active_state());
  // Generation 4 against the current 5: a late failure from an earlier run must not end its
  // successor.
  stop_simulation(*core_, true, 4, &host_);
  EXPECT_FALSE(process_gone(server));
  EXPECT_TRUE(sim().is_running);
  EXPECT_TRUE(core_->pending.is_pending(1));
  EXPECT_EQ(stored(), active_state());
  EXPECT_TRUE(state_events(host_).empty());
  // The push succeeds, so the queue is still open for the running server.
  EXPECT_TRUE(queue_->try_push({1, "x\n"}));
}

TEST_F(Stop, APlainStopEndsTheRunWhateverItsGenerationAndTellsNobody) {
  const pid_t server = record_server();
  auto first = wait_pending(1);
  auto second = wait_pending(2);
  set_state(active_state());
  // 12345 matches no run, which shows that a plain stop ignores the generation.
  stop_simulation(*core_, false, 12345, nullptr);
  // The process has ended by the time the stop returns.
  EXPECT_TRUE(process_gone(server));
  EXPECT_FALSE(core_->process);
  EXPECT_FALSE(sim().is_running);
  EXPECT_EQ(received(*first), "[IPC_STOPPED] La simulation s’est arrêtée.");
  EXPECT_EQ(received(*second), "[IPC_STOPPED] La simulation s’est arrêtée.");
  EXPECT_EQ(core_->pending.size(), 0u);
  EXPECT_FALSE(queue_->try_push({3, "x\n"}));  // the writer's queue is closed
  EXPECT_EQ(stored(), active_state());
  EXPECT_TRUE(state_events(host_).empty());
  // Nothing registers once the run is over.
  EXPECT_EQ(core_->pending.register_pending(3, "simulation", sim().is_running).error(),
            "[IPC_STOPPED] Le moteur est arrêté. Relance l’application.");
}

TEST_F(Stop, AFailureStopMarksOnlyAnActiveStateAndAlwaysEmits) {
  struct Case {
    std::string name;
    json stored;
    json after;
  };
  json ended = active_state();
  ended["active"] = false;
  ended["status"] = "error";
  ended["error"] = "La simulation Node.js s’est arrêtée.";
  // An inactive state keeps its own error: "Port occupé" must not be overwritten by the text about
  // the stopped server.
  json idle_error = brindle::initial_simulation_state();
  idle_error["status"] = "error";
  idle_error["error"] = "Port occupé";
  // The string "true" is not the boolean true, so this state does not count as active and is left
  // unchanged.
  json odd_active = brindle::initial_simulation_state();
  odd_active["active"] = "true";
  // The stored "reserved" is false while the flag is true. The store keeps its false, but the
  // event must carry the flag's true.
  json stale_reserved = active_state();
  stale_reserved["reserved"] = false;
  json stale_ended = ended;
  stale_ended["reserved"] = false;
  const std::vector<Case> cases{
      {"active", active_state(), ended},
      {"inactive", idle_error, idle_error},
      {"not a boolean", odd_active, odd_active},
      {"stored reserved", stale_reserved, stale_ended},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared for each case, so the count of one below covers this stop alone.
    host_.events.clear();
    set_state(c.stored);
    sim().reserved = true;
    stop_simulation(*core_, true, 5, &host_);  // an empty slot: still a stop
    EXPECT_EQ(stored(), c.after);
    auto events = state_events(host_);
    ASSERT_EQ(events.size(), 1u);
    json payload = c.after;
    payload["reserved"] = true;
    EXPECT_EQ(events[0], payload);
    // Both searches must land on the same position, which holds only if "reserved":true is
    // directly followed by "status" in the sent text. If the longer text were absent, its search
    // would give npos and the check would fail.
    EXPECT_EQ(events[0].dump().find("\"reserved\":true,\"status\""), events[0].dump().find("\"reserved\""));
  }
}

TEST_F(Stop, ABrokenProcessSlotStopsNothing) {
  record_server();
  auto waiting = wait_pending(1);
  // Throwing with the guard held leaves the slot broken. The stop then gives up before it touches
  // the running flag, the tickets or the pages.
  try {
    auto guard = core_->process_mutex.lock();
    throw std::runtime_error("holder fails");
  } catch (const std::runtime_error&) {
  }
  stop_simulation(*core_, false, 0, &host_);
  EXPECT_TRUE(sim().is_running);
  EXPECT_TRUE(core_->pending.is_pending(1));
  EXPECT_TRUE(state_events(host_).empty());
  // The slot itself is released by hand here; the process dies with it.
  core_->process.reset();
}

}  // namespace
