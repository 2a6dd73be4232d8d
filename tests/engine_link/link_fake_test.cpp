// The engine link against a scripted fake engine: every road by which a
// request ends, every way the engine can fail, and that no request hangs.
#include <sys/wait.h>

#include <future>

#include "ipc/request_line.h"
#include "link_fixture.h"
#include "windows/window_set.h"

namespace {

using brindle::testing::eventually;
using brindle::testing::FakeEngineLink;
using brindle::testing::process_gone;
using nlohmann::json;
using namespace std::chrono_literals;

const std::string kExited =
    "Le moteur s’est arrêté. Vérifie les opérations en cours, puis relance l’application.";
const std::string kGone = "[IPC_STOPPED] Le moteur est arrêté. Relance l’application.";

using LinkRoads = FakeEngineLink;

TEST_F(LinkRoads, RequestLineAndReplyRoundTrip) {
  auto& link = make_link();
  const json data = json::parse(R"({"b":[1,{"y":2,"x":1}],"a":"é\n"})");
  auto reply = link.request("echo", data);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(*reply, data);
  ASSERT_TRUE(link.request("echo", json::object()));
  EXPECT_EQ(logged_lines(),
            (std::vector<std::string>{
                R"({"data":{"a":"é\n","b":[1,{"x":1,"y":2}]},"id":1,"operation":"echo","protocol":1})",
                R"({"data":{},"id":2,"operation":"echo","protocol":1})"}));
  EXPECT_EQ(starts_, 1);
  EXPECT_TRUE(engine_->is_running);
}

TEST_F(LinkRoads, EventsReachEveryPageWhole) {
  auto& link = make_link({"--ready"});
  ASSERT_TRUE(link.request("echo", json::object()));
  ASSERT_TRUE(eventually([&] { return events("ready").size() == 1; }));
  EXPECT_EQ(events("ready")[0], json::parse(R"({"protocol":1,"kind":"ready","extra":{"a":[1,2]}})"));
}

TEST_F(LinkRoads, TimeOutChosenByOperationAndLateReplyDropped) {
  auto& link = make_link({}, {.standard = 150ms, .viewer_admin = 150ms, .tts_voices = 20s});
  // The voices list may take long; the same delay on another operation times out.
  EXPECT_TRUE(link.request("tts_voices", {{"delay_ms", 400}}));
  EXPECT_EQ(link.request("echo", {{"delay_ms", 400}}).error(),
            "[IPC_TIMEOUT] Le moteur n’a pas répondu dans le délai prévu. Vérifie le résultat avant de recommencer.");
  // The late reply for the timed-out id arrives meanwhile and is dropped.
  auto next = link.request("tts_voices", {{"n", 3}});
  ASSERT_TRUE(next) << next.error();
  EXPECT_EQ((*next)["n"], 3);
  EXPECT_EQ(engine_->pending.size(), 0u);
}

TEST_F(LinkRoads, EngineErrorReplyPassesWithItsCode) {
  auto& link = make_link();
  // The first request has id 1; the fake answers it with this raw line.
  auto reply = link.request(
      "raw", {{"line", R"({"protocol":1,"kind":"reply","id":1,"ok":false,"error":"Refusé.","code":"NOT_NOW"})"}});
  EXPECT_EQ(reply.error(), "[NOT_NOW] Refusé.");
  EXPECT_TRUE(link.request("echo", json::object()));
}

TEST_F(LinkRoads, ReplyFailingItsOperationCheckFailsOnlyThatRequest) {
  auto& link = make_link();
  EXPECT_EQ(link.request("snapshot", json::object()).error(), "[IPC_INVALID_RESPONSE] Résultat du moteur incompatible.");
  EXPECT_TRUE(link.request("echo", json::object()));
  EXPECT_TRUE(events("engine_error").empty());
}

TEST_F(LinkRoads, DuplicateReplyIsDropped) {
  auto& link = make_link();
  EXPECT_EQ(link.request("twice", json::object()).value(), (json{{"n", 1}}));
  EXPECT_EQ(link.request("echo", {{"n", 7}}).value(), (json{{"n", 7}}));
}

TEST_F(LinkRoads, ProtocolFailuresStopTheEngineWithTheirCode) {
  struct Case {
    std::string line;
    std::string code;
  };
  const std::vector<Case> cases{
      {"not json", "IPC_INVALID_RESPONSE"},
      {"", "IPC_INVALID_RESPONSE"},
      {R"({"protocol":1,"kind":"hello"})", "IPC_INVALID_RESPONSE"},
      {R"({"protocol":1,"kind":"reply","id":1,"ok":false,"error":"x","code":"lower"})", "IPC_INVALID_RESPONSE"},
      {R"({"protocol":2,"kind":"ready"})", "IPC_VERSION"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    engine_ = std::make_shared<brindle::Engine>(std::nullopt);
    {
      std::lock_guard lock(host_.mutex);
      host_.events.clear();
    }
    auto& link = make_link();
    const std::string message = c.code == "IPC_VERSION"
                                    ? "Versions du studio et du moteur incompatibles. Réinstalle l’application."
                                    : kExited;
    EXPECT_EQ(link.request("raw", {{"line", c.line}}).error(), "[" + c.code + "] " + message);
    ASSERT_TRUE(eventually([&] { return engines().empty(); }));
    EXPECT_EQ(events("engine_error"), (std::vector<json>{{{"code", c.code}, {"error", message}, {"kind", "engine_error"}}}));
    // Never started again.
    EXPECT_EQ(link.request("echo", json::object()).error(), kGone);
    EXPECT_EQ(starts_, 1);
    starts_ = 0;
  }
}

TEST_F(LinkRoads, EngineThatExitsEndsWaitingRequestsAndIsNotRestarted) {
  auto& link = make_link();
  EXPECT_EQ(link.request("exit", {{"code", 0}}).error(), "[IPC_STOPPED] " + kExited);
  ASSERT_TRUE(eventually([&] { return events("engine_error").size() == 1; }));
  EXPECT_EQ(events("engine_error")[0], (json{{"code", "IPC_STOPPED"}, {"error", kExited}, {"kind", "engine_error"}}));
  EXPECT_EQ(link.request("echo", json::object()).error(), kGone);
  EXPECT_EQ(starts_, 1);
  EXPECT_TRUE(engines().empty());
  EXPECT_FALSE(engine_->is_running);
  EXPECT_TRUE(engine_->was_started);
}

TEST_F(LinkRoads, EngineThatExitsAtStart) {
  auto& link = make_link({"--exit-at-start"});
  auto reply = link.request("echo", json::object());
  // Whichever thread notices first, the engine is reported as having ended.
  // Only the moment of the request's registration is left to timing: made
  // before the end is known it waits and receives the end's text; made after,
  // it is refused like any request to a stopped engine.
  ASSERT_FALSE(reply);
  EXPECT_TRUE(reply.error() == "[IPC_STOPPED] " + kExited || reply.error() == kGone) << reply.error();
  ASSERT_TRUE(eventually([&] { return !events("engine_error").empty(); }));
  link.stop();
  EXPECT_EQ(events("engine_error"),
            (std::vector<json>{{{"code", "IPC_STOPPED"}, {"error", kExited}, {"kind", "engine_error"}}}));
}

TEST_F(LinkRoads, WriteFailureEndsTheLink) {
  auto& link = make_link();
  ASSERT_TRUE(link.request("close_input", json::object()));
  EXPECT_EQ(link.request("echo", json::object()).error(), "[IPC_WRITE] " + kExited);
  ASSERT_TRUE(eventually([&] { return events("engine_error").size() == 1; }));
  EXPECT_EQ(events("engine_error")[0]["code"], "IPC_WRITE");
  EXPECT_TRUE(eventually([&] { return engines().empty(); }));
}

// An engine that has ended refuses the next line before its output is seen to
// end (here a process it left behind still holds that output). Its end is
// reported as an end, not as a failed write of the shell's.
TEST_F(LinkRoads, EngineThatEndedIsReportedAsEndedByTheWriterToo) {
  auto& link = make_link();
  ASSERT_TRUE(link.request("echo", json::object()));
  ASSERT_EQ(engines().size(), 1u);
  const pid_t engine = engines()[0];
  ASSERT_TRUE(link.request("exit_keeping_output", json::object()));
  // Waited for without reaping it (the link does that): from here its input
  // is closed for good.
  siginfo_t ended{};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(engine), &ended, WEXITED | WNOWAIT), 0);
  EXPECT_EQ(link.request("echo", json::object()).error(), "[IPC_STOPPED] " + kExited);
  ASSERT_TRUE(eventually([&] { return !events("engine_error").empty(); }));
  EXPECT_EQ(events("engine_error"),
            (std::vector<json>{{{"code", "IPC_STOPPED"}, {"error", kExited}, {"kind", "engine_error"}}}));
  EXPECT_EQ(link.request("echo", json::object()).error(), kGone);
}

TEST_F(LinkRoads, ErrorOutputGivesOneDiagnostic) {
  auto& link = make_link({"--stderr-lines", "3"});
  ASSERT_TRUE(link.request("stderr", {{"text", "more"}}));
  ASSERT_TRUE(eventually([&] { return events("engine_diagnostic").size() == 1; }));
  ASSERT_TRUE(link.request("stderr", {{"text", "again"}}));
  link.stop();
  const json expected = {{"code", "ENGINE_STDERR"},
                         {"error", "Le moteur a signalé un diagnostic technique. L’état du LIVE reste suivi séparément."},
                         {"kind", "engine_diagnostic"}};
  EXPECT_EQ(events("engine_diagnostic"), std::vector<json>{expected});
}

TEST_F(LinkRoads, ThirtyThirdRequestInFlightIsRefused) {
  auto& link = make_link();
  ASSERT_TRUE(link.request("echo", json::object()));
  std::vector<std::future<brindle::ipc::ReplyResult>> waiting;
  // One at a time, each seen by the engine before the next, so none meets a
  // full writer queue.
  for (std::size_t i = 0; i < 32; ++i) {
    waiting.push_back(std::async(std::launch::async, [&] { return link.request("silent", json::object()); }));
    ASSERT_TRUE(eventually([&] { return logged_lines().size() == i + 2; }));
  }
  ASSERT_EQ(engine_->pending.size(), 32u);
  EXPECT_EQ(link.request("echo", json::object()).error(),
            "[IPC_BUSY] Trop de commandes en cours. Réessaie dans un instant.");
  // A stop ends them all at once with its own text, and no engine_error.
  link.stop();
  for (auto& w : waiting)
    EXPECT_EQ(w.get().error(), "[IPC_STOPPED] Le moteur est arrêté. Vérifie le résultat des opérations en cours.");
  EXPECT_TRUE(events("engine_error").empty());
  EXPECT_EQ(engine_->pending.size(), 0u);
}

TEST_F(LinkRoads, FullWriterQueueRefusesAndLeavesNoEntry) {
  auto& link = make_link({}, {.standard = 3s, .viewer_admin = 3s, .tts_voices = 3s});
  ASSERT_TRUE(link.request("stop_reading", json::object()));
  // Big lines fill the pipe, then the writer blocks and the queue fills.
  const json big = {{"pad", std::string(200 * 1024, 'x')}};
  std::vector<std::future<brindle::ipc::ReplyResult>> waiting;
  for (int i = 0; i < 24; ++i)
    waiting.push_back(std::async(std::launch::async, [&] { return link.request("echo", big); }));
  int busy = 0, timed_out = 0;
  for (auto& w : waiting) {
    auto result = w.get();
    ASSERT_FALSE(result);
    if (result.error() == "[IPC_BUSY] Communication occupée. Réessaie dans un instant.") ++busy;
    if (result.error().starts_with("[IPC_TIMEOUT]")) ++timed_out;
  }
  // Sixteen queued and, when the writer took one before the queue filled, one
  // more in its hands; the rest refused at once.
  EXPECT_TRUE(timed_out == 16 || timed_out == 17) << timed_out;
  EXPECT_EQ(busy + timed_out, 24);
  EXPECT_EQ(engine_->pending.size(), 0u);
}

TEST_F(LinkRoads, StopKillsTheEngineAndItsGrandchildren) {
  auto& link = make_link();
  auto reply = link.request("grandchild", {{"pdeathsig", false}});
  ASSERT_TRUE(reply);
  const pid_t grandchild = (*reply)["pid"].get<pid_t>();
  const auto running = engines();
  ASSERT_EQ(running.size(), 1u);
  link.stop();
  EXPECT_TRUE(process_gone(running[0]));
  EXPECT_TRUE(eventually([&] { return process_gone(grandchild); }));
  EXPECT_EQ(link.request("echo", json::object()).error(), kGone);
}

TEST_F(LinkRoads, ClosingRefusesAllButShutdown) {
  auto& link = make_link();
  engine_->is_closing = true;
  EXPECT_EQ(link.request("echo", json::object()).error(), "[IPC_CLOSING] Application en cours de fermeture.");
  // "shutdown" passes, but an engine that never ran is not started for it.
  EXPECT_EQ(link.request("shutdown", json::object()).error(), "Application en cours de fermeture.");
  EXPECT_EQ(starts_, 0);
  // The data check still comes first.
  EXPECT_EQ(link.request("echo", json("x")).error(), "[IPC_INVALID_REQUEST] Données de commande invalides.");
}

TEST_F(LinkRoads, FailureWhileClosingEmitsNothing) {
  auto& link = make_link();
  ASSERT_TRUE(link.request("echo", json::object()));
  auto waiting = std::async(std::launch::async, [&] { return link.request("silent", json::object()); });
  ASSERT_TRUE(eventually([&] { return engine_->pending.size() == 1; }));
  engine_->is_closing = true;
  ASSERT_EQ(engines().size(), 1u);
  ::kill(engines()[0], SIGKILL);
  EXPECT_EQ(waiting.get().error(), "[IPC_STOPPED] " + kExited);
  EXPECT_TRUE(events("engine_error").empty());
}

TEST_F(LinkRoads, StartRefusalsAreReturnedAndRetried) {
  brindle::engine::EngineLinkOptions options;
  int calls = 0;
  options.command_line = [&](const brindle::Engine&) -> std::expected<std::vector<std::string>, std::string> {
    if (++calls == 1) return std::unexpected(std::string("Moteur absent. Exécute npm run engine:build."));
    return std::vector<std::string>{"/nonexistent/vey-engine"};
  };
  brindle::engine::EngineLink link(engine_, host_, options);
  EXPECT_EQ(link.request("snapshot", json::object()).error(), "Moteur absent. Exécute npm run engine:build.");
  EXPECT_EQ(link.request("snapshot", json::object()).error(),
            "Démarrage du moteur impossible : No such file or directory (os error 2)");
  EXPECT_EQ(calls, 2);
  EXPECT_FALSE(engine_->was_started);
}

TEST_F(LinkRoads, IdCounterStopsAtItsLastValue) {
  auto& link = make_link();
  engine_->next_id = brindle::ipc::MAX_REQUEST_ID;
  ASSERT_TRUE(link.request("echo", json::object()));
  EXPECT_EQ(link.request("echo", json::object()).error(), "[IPC_ID] Relance l’application pour continuer.");
  EXPECT_EQ(logged_lines(), std::vector<std::string>{
                                R"({"data":{},"id":9007199254740990,"operation":"echo","protocol":1})"});
}

TEST_F(LinkRoads, ClosingMainSendsShutdownAndExitsZero) {
  brindle::testing::TestShell shell;
  engine_ = shell.services.engine;
  auto& link = make_link();
  link.install(shell.services);
  ASSERT_TRUE(shell.call("engine_request", {{"operation", "connect"}, {"data", json::object()}}));
  const auto running = engines();
  ASSERT_EQ(running.size(), 1u);
  ASSERT_TRUE(shell.host.request_close("main"));
  EXPECT_EQ(shell.host.exit_code, 0);
  EXPECT_TRUE(process_gone(running[0]));
  EXPECT_EQ(logged_lines().back(), R"({"data":{},"id":2,"operation":"shutdown","protocol":1})");
  ASSERT_FALSE(shell.host.events.empty());
  EXPECT_EQ(shell.host.events[0].payload, (json{{"kind", "closing"}}));
}

TEST_F(LinkRoads, ClosingMainWithoutAnEngineSendsNothing) {
  brindle::testing::TestShell shell;
  engine_ = shell.services.engine;
  auto& link = make_link();
  link.install(shell.services);
  ASSERT_TRUE(shell.host.request_close("main"));
  EXPECT_EQ(shell.host.exit_code, 0);
  EXPECT_EQ(starts_, 0);
}

}  // namespace
