// The whole rehearsal road with the real server and the real engine: the
// engine enters simulation mode and counts the server's feed, rows reach it,
// a stop hands it back, and a server that dies is reported to the pages.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include <fstream>

#include "engine/engine_link.h"
#include "sim_test_support.h"

namespace {

using namespace brindle::simulation;
using brindle::testing::children_running;
using brindle::testing::eventually;
using brindle::testing::process_gone;
using brindle::testing::state_events;
using nlohmann::json;
namespace fs = std::filesystem;

// A loopback port nobody listens on right now.
int free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), size);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(fd);
  return ntohs(address.sin_port);
}

class RealSimulation : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::is_regular_file(SIMSERVER_PATH) || !fs::is_regular_file(VEY_ENGINE_PATH))
      GTEST_SKIP() << "the server or the engine is not built";
    // The engine keeps its files beside the self-test report; its active
    // profile has two rows.
    fs::create_directories(temp_.path() / "report.profile");
    std::ofstream(temp_.path() / "report.profile" / "interactions.json")
        << R"({"selected":"Répétition","profiles":[{"name":"Répétition","rows":[{"id":"r1"},{"id":"r2","label":"Alerte"}]}]})";
    shell_ = std::make_unique<brindle::testing::TestShell>((temp_.path() / "report.json").string());
    engine_link_ = std::make_unique<brindle::engine::EngineLink>(shell_->services.engine, shell_->host);
    engine_link_->install(shell_->services);
    link_ = std::make_unique<SimulationLink>(shell_->services.engine, shell_->services.simulation, shell_->host);
    link_->install(shell_->services);

    endpoint_ = "ws://127.0.0.1:" + std::to_string(free_port());
    auto saved = shell_->services.engine_call("set_settings", {{"ws_url", endpoint_}});
    ASSERT_TRUE(saved) << saved.error();
  }
  void TearDown() override {
    link_.reset();
    engine_link_.reset();
    shell_.reset();
  }

  brindle::CommandResult act(json data, const std::string& label = "simulation") {
    return shell_->call("simulation_request", {{"data", std::move(data)}}, label);
  }
  bool engine_in_simulation_mode() {
    auto snapshot = shell_->services.engine_call("snapshot", json::object());
    return snapshot && (*snapshot)["simulation_mode"] == true;
  }
  // The engine's events of one kind the pages received so far.
  std::vector<json> engine_events(std::string_view kind) {
    std::lock_guard lock(shell_->host.mutex);
    std::vector<json> out;
    for (const auto& e : shell_->host.events)
      if (e.event == "engine:event" && e.payload.value("kind", "") == kind) out.push_back(e.payload);
    return out;
  }
  std::uint64_t engine_likes() {
    std::uint64_t likes = 0;
    for (const auto& e : engine_events("metrics")) likes = std::max(likes, e["data"].value("likes", std::uint64_t{0}));
    return likes;
  }
  bool engine_logged(std::string_view text) {
    for (const auto& e : engine_events("logs"))
      for (const auto& entry : e["entries"])
        if (entry.dump().find(text) != std::string::npos) return true;
    return false;
  }
  std::vector<pid_t> servers() { return children_running(SIMSERVER_PATH); }

  brindle::testing::TempFolder temp_;
  std::unique_ptr<brindle::testing::TestShell> shell_;
  std::unique_ptr<brindle::engine::EngineLink> engine_link_;
  std::unique_ptr<SimulationLink> link_;
  std::string endpoint_;
};

TEST_F(RealSimulation, StartRatesTriggerStop) {
  auto started = act({{"action", "start"}, {"rates", {{"likes", 10000}, {"messages", 200}, {"follows", 200}}}});
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ((*started)["active"], true);
  EXPECT_EQ((*started)["reserved"], true);
  EXPECT_EQ((*started)["endpoint"], endpoint_);
  EXPECT_TRUE(engine_in_simulation_mode());
  ASSERT_EQ(servers().size(), 1u);

  // The engine reads the server's feed and counts it; the server's own
  // states reach the pages.
  ASSERT_TRUE(eventually([&] { return engine_likes() > 0; }));
  ASSERT_TRUE(eventually([&] {
    for (const auto& e : state_events(shell_->host))
      if (e["counts"].value("likes", 0) > 0) return true;
    return false;
  }));

  auto rated = act({{"action", "rates"}, {"rates", {{"likes", 50}}}});
  ASSERT_TRUE(rated) << rated.error();
  ASSERT_TRUE(eventually([&] {
    auto state = act({{"action", "state"}});
    return state && (*state)["rates"]["likes"] == 50;
  }));

  auto played = act({{"action", "trigger"}, {"profile", "Répétition"}, {"index", 1}}, "main");
  ASSERT_TRUE(played) << played.error();
  EXPECT_TRUE(eventually([&] { return engine_logged("Action déclenchée"); }));

  auto stopped = act({{"action", "stop"}});
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_EQ((*stopped)["active"], false);
  EXPECT_EQ((*stopped)["reserved"], false);
  EXPECT_FALSE(engine_in_simulation_mode());

  // The orderly exit's stop ends the server before it returns.
  const pid_t server = servers().at(0);
  shell_->services.shutdown_hooks.stop_simulation();
  EXPECT_TRUE(process_gone(server));
}

TEST_F(RealSimulation, AServerKilledMidRunIsReportedAsAnError) {
  ASSERT_TRUE(act({{"action", "start"}, {"rates", {{"likes", 100}}}}));
  ASSERT_EQ(servers().size(), 1u);
  ASSERT_EQ(::kill(servers()[0], SIGKILL), 0);

  ASSERT_TRUE(eventually([&] {
    auto seen = state_events(shell_->host);
    return !seen.empty() && seen.back()["status"] == "error";
  }));
  const json ended = state_events(shell_->host).back();
  EXPECT_EQ(ended["active"], false);
  EXPECT_EQ(ended["error"], "La simulation Node.js s’est arrêtée.");
  EXPECT_EQ(ended["reserved"], true);  // the engine is still handed over
  EXPECT_EQ(ended["endpoint"], endpoint_);
  EXPECT_FALSE(shell_->services.simulation->is_running);

  // "stop" starts a server to tell it, then hands the engine back.
  auto stopped = act({{"action", "stop"}});
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_EQ((*stopped)["reserved"], false);
  EXPECT_EQ((*stopped)["status"], "idle");
  EXPECT_EQ(shell_->services.simulation->run_generation, 2u);
  EXPECT_FALSE(engine_in_simulation_mode());
}

}  // namespace
