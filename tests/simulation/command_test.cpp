// The page command over the fake server, with a scripted engine: the
// reservation rules, the start, stop and trigger roads with their engine
// requests, their events and their roll-backs, and one action at a time.
#include <sys/syscall.h>

#include <future>
#include <thread>

#include "sim_test_support.h"
#include "simulation/simulation_command.h"

namespace {

using namespace brindle::simulation;
using namespace std::chrono_literals;
using brindle::testing::children_running;
using brindle::testing::eventually;
using brindle::testing::lines_of;
using brindle::testing::state_events;
using nlohmann::json;

constexpr const char* kClosing = "Application en cours de fermeture.";
constexpr const char* kNotReserved = "Démarre la simulation avant de tester une action.";

// Runs the page command and its link against a real child process, the fake server, while engine()
// stands in for the engine. A test calls build() first, drives the command through act(), then
// compares three records: the engine calls, the lines in the server's log and the state events the
// host received.
class Command : public ::testing::Test {
 protected:
  // The link goes first because it was built on the shell's host. Doing this here, before members
  // are destroyed, also matters: the mutex and maps that engine() uses are declared after link_,
  // so they would otherwise be destroyed before it.
  void TearDown() override {
    link_.reset();
    shell_.reset();
  }

  // server_flags are appended to the fake's command line, so a test picks its behaviour there,
  // such as "--refuse-stop". The long default time-out keeps a slow machine from turning an
  // ordinary request into a time-out; a test of the time-out itself passes a short one.
  void build(std::optional<std::string> report = std::nullopt, std::vector<std::string> server_flags = {},
             std::chrono::milliseconds timeout = 20s) {
    shell_ = std::make_unique<brindle::testing::TestShell>(std::move(report));
    shell_->services.engine_call = [this](const std::string& operation, const json& data) { return engine(operation, data); };
    std::vector<std::string> argv{FAKE_SIMSERVER_PATH, "--simulation", "--log", (temp_.path() / "server.log").string()};
    argv.insert(argv.end(), server_flags.begin(), server_flags.end());
    link_ = std::make_unique<SimulationLink>(shell_->services.engine, shell_->services.simulation, shell_->host,
                                             brindle::testing::server_options(argv, timeout));
    link_->install(shell_->services);
  }

  // The scripted engine: answers, records, may refuse or hold a snapshot.
  std::expected<json, std::string> engine(const std::string& operation, const json& data) {
    // The mode switch gets one key per direction, so a test can refuse "simulation_mode:off" and
    // still let the start's "simulation_mode:on" through.
    std::string key = operation;
    if (operation == "simulation_mode") key += data["enabled"].get<bool>() ? ":on" : ":off";
    std::shared_future<void> hold;
    {
      // The call is recorded before any wait or refusal, so a held or refused call still shows in
      // engine_calls(). The future is copied out and waited on after the lock is released; waiting
      // under it would block engine_calls(), which the test polls meanwhile.
      std::lock_guard lock(engine_mutex_);
      engine_calls_.push_back(key);
      if (key == "snapshot" && hold_snapshots_) hold = *hold_snapshots_;
    }
    if (hold.valid()) hold.wait();
    std::lock_guard lock(engine_mutex_);
    if (auto refusal = engine_refusals_.find(key); refusal != engine_refusals_.end())
      return std::unexpected(refusal->second);
    if (operation == "snapshot") return snapshot_;
    return json{{"enabled", data["enabled"]}};
  }
  std::vector<std::string> engine_calls() {
    std::lock_guard lock(engine_mutex_);
    return engine_calls_;
  }

  brindle::CommandResult act(json data, const std::string& label = "simulation") {
    return shell_->call("simulation_request", {{"data", std::move(data)}}, label);
  }
  // Drops the log's first line, which holds the fake's arguments and not a request. A missing or
  // empty log gives an empty list.
  std::vector<std::string> server_lines() {
    auto lines = lines_of(temp_.path() / "server.log");
    if (!lines.empty()) lines.erase(lines.begin());
    return lines;
  }
  std::vector<json> events() { return state_events(shell_->host); }
  brindle::Simulation& sim() { return *shell_->services.simulation; }
  std::vector<pid_t> servers() { return children_running(FAKE_SIMSERVER_PATH); }

  brindle::testing::TempFolder temp_;
  std::unique_ptr<brindle::testing::TestShell> shell_;
  std::unique_ptr<SimulationLink> link_;
  std::mutex engine_mutex_;
  std::vector<std::string> engine_calls_;
  // Keyed as engine() builds its keys, for example "snapshot" or "simulation_mode:on"; the value
  // is the error text handed back.
  std::map<std::string, std::string> engine_refusals_;
  std::optional<std::shared_future<void>> hold_snapshots_;
  // Two rows under the selected profile "Profil": indexes 0 and 1 are valid, and 2 is the first
  // one out of range.
  json snapshot_ = json::parse(R"({"settings":{"ws_url":"ws://127.0.0.1:9911","username":"x"},
      "interactions":{"selected":"Profil","rows":[{"a":1},{"b":2}]}})");
};

// The pages' payload is the server's state with the reservation flag added as one more member.
json payload_with(json state, bool reserved) {
  state["reserved"] = reserved;
  return state;
}

TEST_F(Command, StateAnswersThePayloadAndTouchesNothing) {
  build();
  auto answer = act({{"action", "state"}}, "main");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, payload_with(brindle::initial_simulation_state(), false));
  EXPECT_TRUE(events().empty());
  EXPECT_TRUE(engine_calls().empty());
  EXPECT_TRUE(servers().empty());
}

TEST_F(Command, RatesAndTriggerNeedAReservation) {
  build();
  EXPECT_EQ(act({{"action", "rates"}, {"rates", json::object()}}).error(), kNotReserved);
  // Refused before the engine is asked for a snapshot, as the empty call list below shows.
  EXPECT_EQ(act({{"action", "trigger"}, {"profile", "Profil"}, {"index", 0}}, "main").error(), kNotReserved);
  EXPECT_TRUE(engine_calls().empty());
  EXPECT_TRUE(servers().empty());
  EXPECT_TRUE(events().empty());
}

TEST_F(Command, StartRatesTriggerStop) {
  build();
  auto started = act({{"action", "start"}, {"rates", {{"likes", 5}, {"follows", 0.5}}}});
  ASSERT_TRUE(started) << started.error();
  // The engine is read and switched over before the server gets its start line, which carries the
  // address from that snapshot.
  EXPECT_EQ(engine_calls(), (std::vector<std::string>{"snapshot", "simulation_mode:on"}));
  EXPECT_TRUE(sim().reserved);
  // The server wrote its state before its reply: the answer carries it.
  EXPECT_EQ((*started)["active"], true);
  EXPECT_EQ((*started)["reserved"], true);
  EXPECT_EQ((*started)["endpoint"], "ws://127.0.0.1:9911");
  auto seen = events();
  ASSERT_EQ(seen.size(), 2u);  // the reader's, then the command's
  EXPECT_EQ(seen[1], *started);

  auto rated = act({{"action", "rates"}, {"rates", {{"likes", 7.5}}}});
  ASSERT_TRUE(rated) << rated.error();
  // The fake answers "rates" without a state line, so the one new event is the command's own: 2 +
  // 1 = 3.
  EXPECT_EQ(events().size(), 3u);

  // The profile named by the page must still be the selected one in a fresh snapshot. This guards
  // against an index chosen from another profile's rows.
  EXPECT_EQ(act({{"action", "trigger"}, {"profile", "Autre"}, {"index", 0}}, "main").error(),
            "Le profil actif a changé. Réessaie.");
  EXPECT_EQ(act({{"action", "trigger"}, {"profile", "Profil"}, {"index", 2}}, "main").error(),
            "Interaction de simulation invalide.");
  auto played = act({{"action", "trigger"}, {"profile", "Profil"}, {"index", 1}}, "main");
  ASSERT_TRUE(played) << played.error();
  EXPECT_EQ(events().size(), 4u);

  auto stopped = act({{"action", "stop"}});
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_FALSE(sim().reserved);
  EXPECT_EQ((*stopped)["active"], false);
  EXPECT_EQ((*stopped)["reserved"], false);
  seen = events();
  // Four events so far, plus one for the fake's state line and two from the command, make 7. The
  // command's pair, at indexes 5 and 6, equals the answer.
  ASSERT_EQ(seen.size(), 7u);  // the reader's, then the command's two
  EXPECT_EQ(seen[5], *stopped);
  EXPECT_EQ(seen[6], *stopped);

  // Four lines with ids 1 to 4 and no gap: the two refused triggers sent nothing and used up no
  // id. The valid trigger sends the chosen row, index 1, together with the full list of rows.
  EXPECT_EQ(server_lines(),
            (std::vector<std::string>{
                R"({"data":{"action":"start","endpoint":"ws://127.0.0.1:9911","rates":{"follows":0.5,"likes":5}},"id":1})",
                R"({"data":{"action":"rates","rates":{"likes":7.5}},"id":2})",
                R"({"data":{"action":"trigger","row":{"b":2},"rows":[{"a":1},{"b":2}]},"id":3})",
                R"({"data":{"action":"stop"},"id":4})"}));
  // Four snapshots: one for the start and one for each of the three triggers, refused ones
  // included. Changing the rates and stopping take none.
  EXPECT_EQ(engine_calls(), (std::vector<std::string>{"snapshot", "simulation_mode:on", "snapshot", "snapshot",
                                                      "snapshot", "simulation_mode:off"}));
}

TEST_F(Command, StartCopiesWhateverTheEngineHoldsAsItsAddress) {
  build();
  // With no address in the settings the start still goes through and sends null; the command does
  // not check the value itself.
  snapshot_["settings"].erase("ws_url");
  ASSERT_TRUE(act({{"action", "start"}, {"rates", json::object()}}));
  EXPECT_EQ(server_lines().at(0), R"({"data":{"action":"start","endpoint":null,"rates":{}},"id":1})");
}

TEST_F(Command, StopWithoutReservationLeavesTheServerAlone) {
  build();
  auto answer = act({{"action", "stop"}}, "main");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, payload_with(brindle::initial_simulation_state(), false));
  // The engine is told to leave simulation mode even when nothing was reserved, and the usual two
  // events still go out, but no server is started just to be stopped.
  EXPECT_EQ(engine_calls(), std::vector<std::string>{"simulation_mode:off"});
  EXPECT_TRUE(servers().empty());
  EXPECT_EQ(events(), (std::vector<json>{*answer, *answer}));
}

TEST_F(Command, StopThatTheEngineRefusesKeepsTheReservation) {
  build();
  ASSERT_TRUE(act({{"action", "start"}, {"rates", json::object()}}));
  const auto before = events().size();
  // Set after the start, so only the stop meets it. The server is stopped before the engine is
  // asked, which is why the state ends up inactive yet still reserved, and another stop can be
  // tried.
  engine_refusals_["simulation_mode:off"] = "[ENGINE_REJECTED] Non.";
  EXPECT_EQ(act({{"action", "stop"}}).error(), "[ENGINE_REJECTED] Non.");
  EXPECT_TRUE(sim().reserved);
  // Only the server's own state line reached the pages.
  auto seen = events();
  ASSERT_EQ(seen.size(), before + 1);
  EXPECT_EQ(seen.back()["reserved"], true);
  EXPECT_EQ(seen.back()["active"], false);
}

TEST_F(Command, StopThatTheServerRefusesEndsTheServer) {
  build(std::nullopt, {"--refuse-stop"});
  ASSERT_TRUE(act({{"action", "start"}, {"rates", json::object()}}));
  // Taken while the server is alive, since the list of children no longer holds it after the stop.
  const pid_t server = servers().at(0);
  EXPECT_EQ(act({{"action", "stop"}}).error(), "[SIM_BUSY] Arrêt impossible.");
  // Checked without polling: the process must already be gone when the error is returned. The
  // server's refusal is passed on as the answer, yet the server is ended, the engine is switched
  // back and the reservation is released.
  EXPECT_TRUE(brindle::testing::process_gone(server));
  EXPECT_FALSE(sim().reserved);
  EXPECT_FALSE(sim().is_running);
  EXPECT_EQ(engine_calls().back(), "simulation_mode:off");
  // The command's one event, then the reader's stop marks the active state.
  ASSERT_TRUE(eventually([&] {
    auto seen = events();
    return !seen.empty() && seen.back()["status"] == "error" && seen.back()["reserved"] == false;
  }));
}

TEST_F(Command, StartWhoseServerDoesNotAnswerIsRolledBack) {
  // The fake reads its input but answers nothing, so the start runs into the 300 ms limit. The
  // engine was already switched on by then, so the roll-back has to switch it off again.
  build(std::nullopt, {"--silent"}, 300ms);
  auto answer = act({{"action", "start"}, {"rates", {{"likes", 1}}}});
  EXPECT_EQ(answer.error(), "[IPC_TIMEOUT] La simulation n’a pas répondu dans le délai prévu.");
  EXPECT_TRUE(servers().empty());  // stopped before the answer
  EXPECT_EQ(engine_calls(), (std::vector<std::string>{"snapshot", "simulation_mode:on", "simulation_mode:off"}));
  EXPECT_FALSE(sim().reserved);
  // The roll-back's event; the reader's own stop of the ended run may come
  // before or after it.
  auto seen = events();
  EXPECT_GE(std::ranges::count_if(seen, [](const json& e) { return e["reserved"] == false; }), 1);
}

TEST_F(Command, EngineRefusalsAtTheStartChangeNothing) {
  for (std::string refused : {"snapshot", "simulation_mode:on"}) {
    SCOPED_TRACE(refused);
    build();
    // The call list belongs to the fixture and build() does not empty it, so the first round's
    // calls would remain in the second.
    engine_calls_.clear();
    engine_refusals_ = {{refused, "[IPC_TIMEOUT] Le moteur n’a pas répondu dans le délai prévu. Vérifie le résultat "
                                  "avant de recommencer."}};
    EXPECT_EQ(act({{"action", "start"}, {"rates", json::object()}}).error(), engine_refusals_[refused]);
    // The refused call is the last one: after a refused "simulation_mode:on" no
    // "simulation_mode:off" follows, as there is nothing to undo.
    EXPECT_EQ(engine_calls().back(), refused);
    EXPECT_FALSE(sim().reserved);
    EXPECT_TRUE(events().empty());
    EXPECT_TRUE(servers().empty());
    EXPECT_EQ(act({{"action", "trigger"}, {"profile", "Profil"}, {"index", 0}}).error(), kNotReserved);
  }
}

TEST_F(Command, WhileClosingOnlyStateAndSmokeCloseAreAnswered) {
  build("/tmp/brindle-report.json");
  // Set by hand so that "rates" and "trigger" cannot fail for want of a reservation; the error
  // they return must then come from the closing check.
  sim().reserved = true;
  shell_->services.engine->is_closing = true;
  EXPECT_TRUE(act({{"action", "state"}}));
  EXPECT_TRUE(act({{"action", "smoke_close"}}));
  for (json data : {json{{"action", "stop"}}, json{{"action", "start"}, {"rates", json::object()}},
                    json{{"action", "rates"}, {"rates", json::object()}},
                    json{{"action", "trigger"}, {"profile", "Profil"}, {"index", 0}}})
    EXPECT_EQ(act(data).error(), kClosing) << data;
  EXPECT_TRUE(engine_calls().empty());
  EXPECT_TRUE(servers().empty());
}

TEST_F(Command, SmokeCloseClosesOnlyTheWindow) {
  build("/tmp/brindle-report.json");
  ASSERT_TRUE(act({{"action", "start"}, {"rates", json::object()}}));
  const auto before = events().size();
  // Registers the window directly in the fake host, so that smoke_close has one to close.
  shell_->host.windows["simulation"] = brindle::WindowRequest{.label = "simulation"};
  auto closed = act({{"action", "smoke_close"}}, "main");
  ASSERT_TRUE(closed) << closed.error();
  EXPECT_FALSE(shell_->host.window_exists("simulation"));
  EXPECT_EQ((*closed)["active"], true);  // the rehearsal goes on
  EXPECT_TRUE(act({{"action", "smoke_close"}}, "main"));  // no window: the payload all the same
  EXPECT_EQ(events().size(), before);
  EXPECT_TRUE(sim().is_running);
}

TEST_F(Command, ActionsRunOneAtATimeWhileChecksAnswerAtOnce) {
  build();
  std::promise<void> release;
  hold_snapshots_ = release.get_future().share();
  auto first = std::async(std::launch::async, [&] {
    return handle_simulation_request(shell_->services, "simulation", {{"action", "start"}, {"rates", json::object()}});
  });
  // Once the call is recorded, the first action is inside its snapshot and stays there until
  // release is set, holding the lock for actions.
  ASSERT_TRUE(eventually([&] { return engine_calls().size() == 1; }));

  std::atomic<pid_t> second_thread{0};
  auto second = std::async(std::launch::async, [&] {
    // The kernel's thread id, which names the thread's folder under /proc/self/task; it stays 0
    // until the thread has started.
    second_thread = static_cast<pid_t>(::syscall(SYS_gettid));
    return handle_simulation_request(shell_->services, "main", {{"action", "stop"}});
  });
  // The second action sleeps on the lock the first one holds.
  ASSERT_TRUE(eventually([&] {
    if (!second_thread) return false;
    auto stat = brindle::testing::read_file("/proc/self/task/" + std::to_string(second_thread) + "/stat");
    // The state letter follows the thread's name, which is in brackets and may itself contain
    // spaces or brackets, so the search is for the last one. In "12 (x) S" it is at index 5 and
    // the letter at 7; 'S' means sleeping.
    auto close = stat.rfind(')');
    return close != std::string::npos && stat.size() > close + 2 && stat[close + 2] == 'S';
  }));
  // A malformed request does not wait for it.
  EXPECT_EQ(act({{"action", "pause"}}).error(), "[IPC_UNKNOWN_ACTION] Commande de simulation inconnue.");
  // Still just the first action's snapshot: the waiting stop has not reached the engine.
  EXPECT_EQ(engine_calls().size(), 1u);

  release.set_value();
  ASSERT_TRUE(first.get());
  ASSERT_TRUE(second.get());
  // The stop's call comes after both of the start's, so the two actions did not interleave.
  EXPECT_EQ(engine_calls(), (std::vector<std::string>{"snapshot", "simulation_mode:on", "simulation_mode:off"}));
  EXPECT_FALSE(sim().reserved);
}

}  // namespace
