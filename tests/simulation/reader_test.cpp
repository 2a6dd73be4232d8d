// The server's output: which lines are states, which are replies, which end
// the run; and the reader thread's run rules.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "ipc/frames.h"
#include "platform/process.h"
#include "sim_test_support.h"
#include "simulation/runtime/server_pipes.h"

namespace {

using namespace brindle::simulation;
using brindle::testing::FakeHost;
using brindle::testing::state_events;
using nlohmann::json;

// Table rows check classify_server_line alone; the later tests run simulation_stdout_reader on its
// own thread, fed through a pipe that the test writes. Reader and test share one LinkCore: the
// stored state, the waiting tickets, the running flag and the run generation, which the fixture
// sets to 3. A reader started for run 3 acts on all of these, while one started for run 2 has to
// leave them alone. Because two threads are at work, a test polls the events or joins the reader
// before it checks results. kState is active, so the end of a run visibly turns it into an error.
const json kState = json::parse(
    R"({"active":true,"counts":{"events":3,"follows":1,"gifts":0,"likes":2,"messages":0},"endpoint":"ws://127.0.0.1:9","error":"","rates":{"follows":1,"likes":2,"messages":0},"status":"running"})");

// The dump is a single line, since JSON escapes newlines inside strings, and the caller adds the
// newline that ends it. Members come out sorted, "data" before "kind", the reverse of the
// hand-written lines, so both orders are covered.
std::string state_line(const json& data) { return json{{"data", data}, {"kind", "state"}}.dump(); }

// Works on its own copy, so the shared kState keeps the member.
json without(json data, const char* key) {
  data.erase(key);
  return data;
}

TEST(SimulationReaderLines, StatesRepliesAndRefusals) {
  struct Expect {
    // Selects which alternative of ServerMessage the line must become; a Refused row leaves the
    // other members at their defaults and they are not compared.
    enum { State, Reply, Refused } kind;
    json value = nullptr;       // the stored data or the reply's data
    std::string error = {};     // the reply's error text
    std::uint64_t id = 0;
  };
  // A member the reader does not know is kept in the data, not stripped.
  json extra = kState;
  extra["viewers"] = 12;
  // "rates" and "counts" have to be there, as the row without "counts" shows, but they may be
  // empty.
  json empty_objects = kState;
  empty_objects["rates"] = json::object();
  empty_objects["counts"] = json::object();
  json string_active = kState;
  string_active["active"] = "true";
  // 4096 characters is the longest error text accepted; the refused row appends one more "e" to
  // make 4097.
  const std::string long_error(4096, 'e');

  // Reply ids must be JSON integers from 1 to 9007199254740991 (2^53 - 1): 0, -1, 1.0 and
  // 9007199254740992 are refused. A refusal's text becomes "[CODE] text". A missing code, or the
  // number 7, falls back to ENGINE_REJECTED, while an empty string is kept and gives "[] x". A
  // code with a lowercase letter or with 65 letters refuses the whole line.
  const std::vector<std::pair<std::string, Expect>> cases{
      {state_line(kState), {Expect::State, kState}},
      {state_line(extra), {Expect::State, extra}},
      {state_line(empty_objects), {Expect::State, empty_objects}},
      {R"({"kind":"state","protocol":7,"id":"x","data":)" + kState.dump() + "}", {Expect::State, kState}},
      {"  \t" + state_line(kState) + " \r", {Expect::State, kState}},
      {state_line(without(kState, "error")), {Expect::Refused}},
      {state_line(string_active), {Expect::Refused}},
      {state_line(without(kState, "counts")), {Expect::Refused}},
      {R"({"kind":"state","data":[]})", {Expect::Refused}},
      {R"({"kind":"state"})", {Expect::Refused}},
      // Replies follow the engine's reply rules, whatever "protocol" says.
      {R"({"kind":"reply","id":1,"ok":true,"data":{"a":1}})", {Expect::Reply, json{{"a", 1}}, "", 1}},
      {R"({"kind":"reply","protocol":2,"id":2,"ok":true,"data":5})", {Expect::Reply, 5, "", 2}},
      {R"({"kind":"reply","protocol":1,"id":3,"ok":true,"data":null})", {Expect::Reply, nullptr, "", 3}},
      {R"({"kind":"reply","id":9007199254740991,"ok":true,"data":[]})",
       {Expect::Reply, json::array(), "", 9007199254740991ULL}},
      {R"({"kind":"reply","id":4,"ok":false,"error":"Non."})",
       {Expect::Reply, nullptr, "[ENGINE_REJECTED] Non.", 4}},
      {R"({"kind":"reply","id":5,"ok":false,"code":"SIM_NOT_STARTED","error":"Pas encore."})",
       {Expect::Reply, nullptr, "[SIM_NOT_STARTED] Pas encore.", 5}},
      {R"({"kind":"reply","id":6,"ok":false,"code":7,"error":"x"})", {Expect::Reply, nullptr, "[ENGINE_REJECTED] x", 6}},
      {R"({"kind":"reply","id":7,"ok":false,"code":"","error":"x"})", {Expect::Reply, nullptr, "[] x", 7}},
      {R"({"kind":"reply","id":8,"ok":false,"error":")" + long_error + "\"}",
       {Expect::Reply, nullptr, "[ENGINE_REJECTED] " + long_error, 8}},
      {R"({"kind":"reply","id":8,"ok":false,"error":")" + long_error + "e\"}", {Expect::Refused}},
      {R"({"kind":"reply","id":8,"ok":false,"code":"SIM_x","error":"x"})", {Expect::Refused}},
      {R"({"kind":"reply","id":8,"ok":false,"code":")" + std::string(65, 'A') + R"(","error":"x"})",
       {Expect::Refused}},
      {R"({"kind":"reply","id":8,"ok":false})", {Expect::Refused}},
      {R"({"kind":"reply","id":1,"ok":true})", {Expect::Refused}},
      {R"({"kind":"reply","id":1,"ok":"yes","data":1})", {Expect::Refused}},
      {R"({"kind":"reply","id":0,"ok":true,"data":1})", {Expect::Refused}},
      {R"({"kind":"reply","id":9007199254740992,"ok":true,"data":1})", {Expect::Refused}},
      {R"({"kind":"reply","id":1.0,"ok":true,"data":1})", {Expect::Refused}},
      {R"({"kind":"reply","id":-1,"ok":true,"data":1})", {Expect::Refused}},
      {R"({"kind":"reply","ok":true,"data":1})", {Expect::Refused}},
      // Anything else.
      {"", {Expect::Refused}},
      {"   ", {Expect::Refused}},
      {state_line(kState) + state_line(kState), {Expect::Refused}},
      {"\xEF\xBB\xBF" + state_line(kState), {Expect::Refused}},
      {R"({"kind":"State","data":{}})", {Expect::Refused}},
      {R"({"kind":"metrics","data":{}})", {Expect::Refused}},
      {R"({"kind":5})", {Expect::Refused}},
      {R"({"data":{}})", {Expect::Refused}},
      {"[1]", {Expect::Refused}},
      {"not json", {Expect::Refused}},
      {std::string(300, '[') + std::string(300, ']'), {Expect::Refused}},
  };
  for (const auto& [line, expect] : cases) {
    // Cut to 160 characters because some lines carry more than 4096 and would flood the failure
    // output.
    SCOPED_TRACE(line.substr(0, 160));
    ServerMessage got = classify_server_line(line);
    switch (expect.kind) {
      case Expect::State:
        ASSERT_TRUE(std::holds_alternative<StateMessage>(got));
        EXPECT_EQ(std::get<StateMessage>(got).data, expect.value);
        break;
      case Expect::Reply: {
        ASSERT_TRUE(std::holds_alternative<ReplyMessage>(got));
        const auto& reply = std::get<ReplyMessage>(got);
        EXPECT_EQ(reply.id, expect.id);
        // An empty expected error marks a successful reply. That is unambiguous, because even an
        // empty code leaves the brackets in the text.
        if (expect.error.empty()) {
          ASSERT_TRUE(reply.result);
          EXPECT_EQ(*reply.result, expect.value);
        } else {
          ASSERT_FALSE(reply.result);
          EXPECT_EQ(reply.result.error(), expect.error);
        }
        break;
      }
      case Expect::Refused: EXPECT_TRUE(std::holds_alternative<RefusedLine>(got)); break;
    }
  }
}

// A reader thread on a pipe that the test writes as the server would.
class ReaderThread : public ::testing::Test {
 protected:
  // Everything the reader looks at is set before a thread exists, so these writes need no lock.
  void SetUp() override {
    core_->engine = std::make_shared<brindle::Engine>(std::nullopt);
    core_->simulation = std::make_shared<brindle::Simulation>();
    core_->host = &host_;
    sim().run_generation = 3;
    sim().is_running = true;
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    write_end_.reset(fds[1]);
    read_end_.reset(fds[0]);
  }
  // The write end closes first: a reader still blocked on the pipe then sees the end of output and
  // returns. Joining first would wait forever, and destroying a thread that is still joinable
  // would terminate the program.
  void TearDown() override {
    write_end_.reset();
    if (thread_.joinable()) thread_.join();
  }

  brindle::Simulation& sim() { return *core_->simulation; }

  // The read end moves into the thread, so the reader owns the only copy and the pipe loses its
  // reader when that thread ends. This also means a test can call it only once.
  void start(std::uint64_t run) {
    thread_ = std::thread([this, run, fd = std::move(read_end_)]() mutable {
      simulation_stdout_reader(&host_, core_, std::move(fd), run);
    });
  }
  // A failed ASSERT leaves only this helper, not the test that called it.
  void send(const std::string& bytes) { ASSERT_TRUE(brindle::platform::write_all(write_end_.get(), bytes)); }
  // Once this returns the reader has finished, so what it did at the end of the output can be
  // checked without polling.
  void end_output() {
    write_end_.reset();
    thread_.join();
  }
  // Waits for the reader to end on its own, with the output still open.
  void wait_for_end() { thread_.join(); }

  // Returns a copy taken under the lock, because the reader may replace the state at the same
  // time.
  json stored() {
    std::lock_guard lock(sim().state_mutex);
    return sim().state;
  }

  FakeHost host_;
  std::shared_ptr<LinkCore> core_ = std::make_shared<LinkCore>();
  brindle::platform::UniqueFd read_end_, write_end_;
  std::thread thread_;
};

TEST_F(ReaderThread, CurrentRunStoresEmitsDeliversThenStopsAtTheEnd) {
  // Request 1 gets its reply from the pipe; request 2 is left waiting so that the end of the run
  // has something to fail.
  auto first = core_->pending.register_pending(1, "simulation", sim().is_running);
  auto second = core_->pending.register_pending(2, "simulation", sim().is_running);
  ASSERT_TRUE(first && second);
  sim().reserved = true;
  start(3);
  json with_reserved = kState;
  with_reserved["reserved"] = "stale";
  send(state_line(with_reserved) + "\n");
  // The line ends in "\r\n": the carriage return stays on the line and counts as surrounding
  // whitespace.
  send(R"({"kind":"reply","id":1,"ok":true,"data":{"n":1}})" "\r\n");
  send(R"({"kind":"reply","id":99,"ok":true,"data":1})" "\n");  // nobody waits: dropped, reading goes on
  send(state_line(kState) + "\n");                               // identical state: stored and emitted again
  auto [outcome, reply] = first->receiver().wait_until(std::chrono::steady_clock::now() + std::chrono::seconds(20));
  ASSERT_EQ(outcome, brindle::ipc::ReplyChannel::Outcome::Value);
  EXPECT_EQ(**reply, (json{{"n", 1}}));
  // Both states must be out before the output is closed, so that the third event can only come
  // from the end of the run.
  ASSERT_TRUE(brindle::testing::eventually([&] { return state_events(host_).size() == 2; }));
  EXPECT_EQ(stored(), kState);
  end_output();

  // The end of the output ends the run: the waiting request is failed, the
  // active state becomes an error, and the pages hear it a third time.
  EXPECT_FALSE(sim().is_running);
  // The deadline is already now: the reader has been joined, so the failure must be there without
  // any waiting.
  auto [late, failure] = second->receiver().wait_until(std::chrono::steady_clock::now());
  ASSERT_EQ(late, brindle::ipc::ReplyChannel::Outcome::Value);
  EXPECT_EQ(failure->error(), "[IPC_STOPPED] La simulation s’est arrêtée.");
  auto events = state_events(host_);
  ASSERT_EQ(events.size(), 3u);
  json first_event = kState;
  first_event["reserved"] = true;  // the flag, not the server's member
  EXPECT_EQ(events[0], first_event);
  EXPECT_EQ(events[1], first_event);
  json ended = first_event;
  ended["active"] = false;
  ended["status"] = "error";
  ended["error"] = "La simulation Node.js s’est arrêtée.";
  EXPECT_EQ(events[2], ended);
  // "reserved" is added to the event only; the stored state does not carry it.
  EXPECT_EQ(stored(), without(ended, "reserved"));
}

// The first state has "viewers" and the second does not. A merge would keep the 7, so its absence
// from both the store and the second event shows a full replacement.
TEST_F(ReaderThread, AStateReplacesTheWholeStoredState) {
  start(3);
  json extra = kState;
  extra["viewers"] = 7;
  send(state_line(extra) + "\n");
  send(state_line(kState) + "\n");
  ASSERT_TRUE(brindle::testing::eventually([&] { return state_events(host_).size() == 2; }));
  EXPECT_FALSE(stored().contains("viewers"));
  EXPECT_FALSE(state_events(host_)[1].contains("viewers"));
  EXPECT_EQ(state_events(host_)[0]["viewers"], 7);
}

TEST_F(ReaderThread, ARefusedLineEndsTheRunAndNothingAfterItCounts) {
  auto waiting = core_->pending.register_pending(5, "simulation", sim().is_running);
  start(3);
  // The lowercase code makes the reply invalid, so request 5 does not get "x" although its id
  // matches. Both lines go out in one write, which puts a valid state right behind the refused
  // line.
  send("{\"kind\":\"reply\",\"id\":5,\"ok\":false,\"code\":\"lower\",\"error\":\"x\"}\n" + state_line(kState) + "\n");
  wait_for_end();
  // Still the initial state: the line after the refused one was not applied.
  EXPECT_EQ(stored(), brindle::initial_simulation_state());
  EXPECT_FALSE(sim().is_running);
  auto [outcome, result] = waiting->receiver().wait_until(std::chrono::steady_clock::now());
  ASSERT_EQ(outcome, brindle::ipc::ReplyChannel::Outcome::Value);
  EXPECT_EQ(result->error(), "[IPC_STOPPED] La simulation s’est arrêtée.");
  // The state was not active: it is sent as it stands.
  auto events = state_events(host_);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["status"], "idle");
  EXPECT_EQ(events[0]["error"], "");
}

// Both lines would have an effect in the current run: the state would be stored and sent, and the
// reply would answer request 1. The run check therefore has to come before either is used.
TEST_F(ReaderThread, AnOlderRunTouchesNothingOfTheCurrentOne) {
  auto waiting = core_->pending.register_pending(1, "simulation", sim().is_running);
  start(2);  // the current run is 3
  send(state_line(kState) + "\n" + R"({"kind":"reply","id":1,"ok":true,"data":1})" "\n");
  wait_for_end();  // it leaves at its first line, the output still open
  EXPECT_EQ(stored(), brindle::initial_simulation_state());
  EXPECT_TRUE(state_events(host_).empty());
  EXPECT_TRUE(sim().is_running);
  EXPECT_TRUE(core_->pending.is_pending(1));
}

// No line is sent, so the reader goes straight to the end of the output. Run 2 is not the current
// run 3, so that end must not fail request 1 or clear the running flag.
TEST_F(ReaderThread, AnOlderRunReachingTheEndMakesNoStop) {
  auto waiting = core_->pending.register_pending(1, "simulation", sim().is_running);
  start(2);
  end_output();
  EXPECT_TRUE(sim().is_running);
  EXPECT_TRUE(core_->pending.is_pending(1));
  EXPECT_TRUE(state_events(host_).empty());
}

TEST_F(ReaderThread, ABrokenProcessSlotEndsTheReaderWithoutAStop) {
  // The exception leaves the block while the guard is held, which marks the slot as broken for
  // whoever locks it next. Throwing after the guard was released would not do that.
  try {
    auto guard = core_->process_mutex.lock();
    throw std::runtime_error("holder fails");
  } catch (const std::runtime_error&) {
  }
  start(3);
  send(state_line(kState) + "\n");
  wait_for_end();
  EXPECT_EQ(stored(), brindle::initial_simulation_state());
  EXPECT_TRUE(sim().is_running);
  EXPECT_TRUE(state_events(host_).empty());
}

// The padding is the limit minus head and tail, so the first line is exactly MAX_FRAME_BYTES long
// without its newline and the second is one byte longer. "pad" sits outside "data" and is ignored.
TEST_F(ReaderThread, ALineAtTheFrameLimitIsReadAndOneByteMoreEndsTheRun) {
  const std::string head = R"({"kind":"state","data":)" + kState.dump() + R"(,"pad":")";
  const std::string tail = "\"}";
  const std::size_t limit = brindle::ipc::MAX_FRAME_BYTES;
  start(3);
  // Writing happens on a thread of its own because a line larger than the pipe blocks until
  // someone reads. A write to a pipe without a reader also raises SIGPIPE, which would by default
  // end the whole test program, so this thread blocks it.
  std::thread writer([&] {
    // The reader stops reading halfway through the second line.
    brindle::platform::block_sigpipe_on_this_thread();
    // Only the number is borrowed; write_end_ keeps ownership and must stay open until the writer
    // is joined.
    const int fd = write_end_.get();
    (void)brindle::platform::write_all(fd, head + std::string(limit - head.size() - tail.size(), 'x') + tail + "\n");
    (void)brindle::platform::write_all(fd, head + std::string(limit - head.size() - tail.size() + 1, 'x') + tail + "\n");
  });
  // At least one, not exactly one: the reader may already have ended the run on the second line
  // and sent its event.
  ASSERT_TRUE(brindle::testing::eventually([&] { return state_events(host_).size() >= 1; }));
  EXPECT_EQ(state_events(host_)[0]["status"], "running");
  // The second line fails once it passes the limit: the run ends as a
  // failure, without the rest of the line being read.
  ASSERT_TRUE(brindle::testing::eventually([&] { return !sim().is_running; }));
  wait_for_end();  // its end of the pipe closes: the write fails
  writer.join();
  auto events = state_events(host_);
  // One event for the accepted line and one for the stop; the overlong line adds none.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1]["status"], "error");
}

}  // namespace
