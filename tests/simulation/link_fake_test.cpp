// The request call against the scripted fake server: start on demand, ids,
// the line on the server's input, replies, time-outs, a server that dies,
// a full queue, and the start's own rules.
#include <future>
#include <thread>

#include "platform/process.h"
#include "sim_test_support.h"
#include "simulation/runtime/server_program.h"

namespace {

using namespace brindle::simulation;
using namespace std::chrono_literals;
using brindle::testing::children_running;
using brindle::testing::eventually;
using brindle::testing::lines_of;
using brindle::testing::process_gone;
using brindle::testing::state_events;
using nlohmann::json;

constexpr const char* kStopped = "[IPC_STOPPED] La simulation s’est arrêtée.";
constexpr const char* kTimeout = "[IPC_TIMEOUT] La simulation n’a pas répondu dans le délai prévu.";

class FakeServerLink : public ::testing::Test {
 protected:
  void TearDown() override { link_.reset(); }

  SimulationLink& make_link(std::vector<std::string> extra = {}, std::chrono::milliseconds timeout = 20s) {
    std::vector<std::string> argv{FAKE_SIMSERVER_PATH, "--simulation", "--log", log().string()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return make_link_with(brindle::testing::server_options(argv, timeout));
  }
  SimulationLink& make_link_with(SimulationLinkOptions options) {
    link_ = std::make_unique<SimulationLink>(engine_, simulation_, host_, std::move(options));
    return *link_;
  }
  const std::shared_ptr<LinkCore>& core() { return link_->core(); }
  std::filesystem::path log() { return temp_.path() / "server.log"; }
  // The request lines the server received, without its first line (its
  // arguments and environment).
  std::vector<std::string> received() {
    auto lines = lines_of(log());
    if (!lines.empty()) lines.erase(lines.begin());
    return lines;
  }
  std::vector<pid_t> servers() { return children_running(FAKE_SIMSERVER_PATH); }
  // Holds the core itself: a request may outlive the link object.
  brindle::ipc::ReplyResult request(json data) {
    std::shared_ptr<LinkCore> held = core();
    return simulation_request_call(held, std::move(data));
  }

  brindle::testing::TempFolder temp_;
  brindle::testing::FakeHost host_;
  std::shared_ptr<brindle::Engine> engine_ = std::make_shared<brindle::Engine>(std::nullopt);
  std::shared_ptr<brindle::Simulation> simulation_ = std::make_shared<brindle::Simulation>();
  std::unique_ptr<SimulationLink> link_;
};

TEST_F(FakeServerLink, FirstRequestStartsTheServerAndCarriesId1) {
  make_link();
  EXPECT_TRUE(servers().empty());
  auto echoed = request(json::parse(R"({"b":[1,{"d":1,"c":2}],"action":"echo","a":"é"})"));
  ASSERT_TRUE(echoed) << echoed.error();
  EXPECT_EQ(*echoed, json::parse(R"({"a":"é","action":"echo","b":[1,{"c":2,"d":1}]})"));
  EXPECT_EQ(simulation_->run_generation, 1u);
  ASSERT_EQ(servers().size(), 1u);
  const pid_t server = servers()[0];

  ASSERT_TRUE(request(json{{"action", "echo"}}));
  EXPECT_EQ(received(), (std::vector<std::string>{R"({"data":{"a":"é","action":"echo","b":[1,{"c":2,"d":1}]},"id":1})",
                                                 R"({"data":{"action":"echo"},"id":2})"}));
  // The running server is reused: no second run.
  EXPECT_EQ(servers(), std::vector<pid_t>{server});
  EXPECT_EQ(simulation_->run_generation, 1u);
  EXPECT_EQ(core()->pending.size(), 0u);
}

TEST_F(FakeServerLink, DataThatIsNotAnObjectStartsNothing) {
  make_link();
  EXPECT_EQ(request(json::array()).error(), "[IPC_INVALID_REQUEST] Données de commande invalides.");
  EXPECT_EQ(request(json{{"x", std::string(4'194'048, 'a')}}).error(), "[IPC_TOO_LARGE] Commande trop volumineuse.");
  EXPECT_TRUE(servers().empty());
  EXPECT_EQ(simulation_->next_id, 1u);
  EXPECT_EQ(simulation_->run_generation, 0u);
}

TEST_F(FakeServerLink, ErrorRepliesComeBackAsTheirText) {
  make_link();
  EXPECT_EQ(request(json{{"action", "fail"}, {"code", "SIM_NOT_STARTED"}, {"error", "Pas encore."}}).error(),
            "[SIM_NOT_STARTED] Pas encore.");
  EXPECT_EQ(request(json{{"action", "fail"}, {"error", "Non."}}).error(), "[ENGINE_REJECTED] Non.");
  EXPECT_TRUE(simulation_->is_running);
}

TEST_F(FakeServerLink, ASilentServerIsStoppedAndGoneBeforeTheAnswer) {
  const auto timeout = 4s;
  make_link({}, timeout);
  ASSERT_TRUE(request(json{{"action", "echo"}}));
  const pid_t server = servers().at(0);
  // A second request waits at the same time; the stop fails it. It starts
  // half a time-out after the first, so that the first's stop, however late
  // a busy machine lets it run, comes well before the second's own time-out.
  const auto first_sent = std::chrono::steady_clock::now();
  auto first = std::async(std::launch::async, [&] { return request(json{{"action", "silent"}}); });
  ASSERT_TRUE(eventually([&] { return received().size() == 2; }));
  std::this_thread::sleep_until(first_sent + timeout / 2);
  auto second = std::async(std::launch::async, [&] { return request(json{{"action", "silent"}, {"n", 2}}); });
  ASSERT_TRUE(eventually([&] { return received().size() == 3; }));
  auto answers = std::vector{first.get(), second.get()};
  // Whichever waited longer timed out and stopped the server; the other was
  // failed by that stop.
  std::sort(answers.begin(), answers.end(), [](auto& a, auto& b) { return a.error() > b.error(); });
  EXPECT_EQ(answers[0].error(), kTimeout);
  EXPECT_EQ(answers[1].error(), kStopped);
  EXPECT_TRUE(process_gone(server));
  EXPECT_FALSE(simulation_->is_running);
  EXPECT_EQ(core()->pending.size(), 0u);

  // The next request starts a new server.
  ASSERT_TRUE(request(json{{"action", "echo"}}));
  EXPECT_EQ(simulation_->run_generation, 2u);
  EXPECT_EQ(servers().size(), 1u);
}

TEST_F(FakeServerLink, AServerThatExitsFailsTheWaitingRequestAtOnce) {
  make_link();  // a 20-second time-out: the answer must come from the stop
  json active = brindle::initial_simulation_state();
  active["active"] = true;
  ASSERT_TRUE(request(json{{"action", "state"}, {"state", active}}));
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(request(json{{"action", "exit"}, {"code", 3}}).error(), kStopped);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);
  // The reader's stop told the pages the rehearsal ended.
  ASSERT_TRUE(eventually([&] { return state_events(host_).size() == 2; }));
  const json ended = state_events(host_)[1];
  EXPECT_EQ(ended["active"], false);
  EXPECT_EQ(ended["status"], "error");
  EXPECT_EQ(ended["error"], "La simulation Node.js s’est arrêtée.");
  ASSERT_TRUE(request(json{{"action", "echo"}}));
  EXPECT_EQ(simulation_->run_generation, 2u);
}

TEST_F(FakeServerLink, AFullQueueIsRefusedAtOnce) {
  make_link();
  ASSERT_TRUE(request(json{{"action", "echo"}}));
  // The server stops reading; one large line fills its input and blocks the
  // writer, the queue takes 16 more, and the one after is refused while the
  // others still wait.
  std::vector<std::future<brindle::ipc::ReplyResult>> waiting;
  waiting.push_back(std::async(std::launch::async, [&] { return request(json{{"action", "stall"}}); }));
  ASSERT_TRUE(eventually([&] { return received().size() == 2; }));
  const std::string big(1 << 20, 'x');
  for (int i = 0; i < 18; ++i)
    waiting.push_back(std::async(std::launch::async, [&] { return request(json{{"action", "silent"}, {"pad", big}}); }));
  auto answered = [&] {
    return std::ranges::count_if(waiting, [](auto& w) { return w.wait_for(0s) == std::future_status::ready; });
  };
  ASSERT_TRUE(eventually([&] { return answered() == 1 && core()->pending.size() == 18; }));
  for (auto& w : waiting) {
    if (w.wait_for(0s) != std::future_status::ready) continue;
    EXPECT_EQ(w.get().error(), "[IPC_BUSY] La simulation est occupée. Réessaie dans un instant.");
  }
  EXPECT_TRUE(simulation_->is_running);  // nothing is stopped for it

  link_.reset();  // the stop ends every waiting request
  for (auto& w : waiting)
    if (w.valid()) EXPECT_EQ(w.get().error(), kStopped);
}

TEST_F(FakeServerLink, TheLastIdIsGivenOnceThenEveryRequestIsRefused) {
  make_link();
  simulation_->next_id = 9'007'199'254'740'990ULL;
  ASSERT_TRUE(request(json{{"action", "echo"}}));
  EXPECT_EQ(received().back(), R"({"data":{"action":"echo"},"id":9007199254740990})");
  stop_simulation(*core(), false, 0, nullptr);
  // A stopped server is started again before the refusal.
  EXPECT_EQ(request(json{{"action", "echo"}}).error(), "[IPC_ID] Relance l’application pour continuer.");
  EXPECT_EQ(request(json{{"action", "echo"}}).error(), "[IPC_ID] Relance l’application pour continuer.");
  EXPECT_EQ(simulation_->next_id, 9'007'199'254'740'991ULL);
  EXPECT_TRUE(simulation_->is_running);
  EXPECT_EQ(servers().size(), 1u);
}

TEST_F(FakeServerLink, SelfTestCommandLineReachesTheServer) {
  engine_ = std::make_shared<brindle::Engine>((temp_.path() / "smoke.json").string());
  SimulationLinkOptions options;
  options.command = [this](const brindle::Engine& engine) {
    auto command = server_command(FAKE_SIMSERVER_PATH, engine.smoke_report,
                                  {"brindle", "--smoke-test", "x", "--smoke-simulation"});
    command.argv.insert(command.argv.end(), {"--log", log().string()});
    return std::expected<ServerCommand, std::string>(command);
  };
  make_link_with(options);
  ASSERT_TRUE(request(json{{"action", "echo"}}));
  EXPECT_EQ(lines_of(log()).at(0),
            "args: --simulation --simulation-fixture | profile: " + (temp_.path() / "smoke.profile").string());
}

TEST_F(FakeServerLink, AFailedStartStillOpensANewRun) {
  struct Case {
    std::string name;
    std::expected<ServerCommand, std::string> command;
    std::string error;
  };
  const std::vector<Case> cases{
      {"missing program", ServerCommand{{(temp_.path() / "none" / "server").string(), "--simulation"}, {}},
       "Impossible de démarrer la simulation Node.js."},
      {"a folder", ServerCommand{{temp_.path().string(), "--simulation"}, {}},
       "Impossible de démarrer la simulation Node.js."},
      {"no path", std::unexpected(std::string("unknown path")), "unknown path"},
  };
  std::uint64_t run = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SimulationLinkOptions options;
    options.command = [&c](const brindle::Engine&) { return c.command; };
    link_.reset();
    make_link_with(options);
    simulation_->run_generation = run;
    EXPECT_EQ(request(json{{"action", "echo"}}).error(), c.error);
    EXPECT_EQ(simulation_->run_generation, ++run);
    EXPECT_FALSE(simulation_->is_running);
    EXPECT_FALSE(core()->process);
    EXPECT_EQ(simulation_->next_id, 1u);  // no id is taken
  }
}

TEST_F(FakeServerLink, StartsTogetherMakeOneServer) {
  make_link();
  std::promise<void> go;
  auto gate = go.get_future().share();
  auto start = [&] {
    gate.wait();
    return start_simulation_process(core());
  };
  auto a = std::async(std::launch::async, start);
  auto b = std::async(std::launch::async, start);
  go.set_value();
  EXPECT_TRUE(a.get());
  EXPECT_TRUE(b.get());
  EXPECT_EQ(servers().size(), 1u);
  EXPECT_EQ(simulation_->run_generation, 1u);
  // A start while it runs changes nothing.
  EXPECT_TRUE(start_simulation_process(core()));
  EXPECT_EQ(simulation_->run_generation, 1u);
}

TEST_F(FakeServerLink, AnEndedServerStillRecordedIsReplacedByTheNextStart) {
  make_link();
  // A record whose process has ended, that no stop has released yet.
  auto child = brindle::platform::ChildProcess::spawn({.argv = {FAKE_SIMSERVER_PATH, "--simulation"}});
  ASSERT_TRUE(child);
  const pid_t old = child->pid();
  child->close_stdin();  // the fake ends with its input
  ASSERT_TRUE(eventually([&] { return process_gone(old); }));
  {
    auto slot = core()->process_mutex.lock();
    core()->process.emplace(std::move(*child), std::make_shared<brindle::ipc::WriterQueue>(16));
  }
  simulation_->run_generation = 7;
  ASSERT_TRUE(start_simulation_process(core()));
  EXPECT_EQ(simulation_->run_generation, 8u);
  ASSERT_EQ(servers().size(), 1u);
  EXPECT_NE(servers()[0], old);
  EXPECT_TRUE(request(json{{"action", "echo"}}));
}

}  // namespace
