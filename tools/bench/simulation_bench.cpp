// The rehearsal link at the server's highest rates (10000 likes/s, 200
// messages/s, 200 follows/s), with the real engine reading the feed, for a
// fixed time. Reports the processor time of the server, the engine and this
// shell stand-in (from /proc/<pid>/stat) as a share of one core, and how many
// state lines per second reach the shell.
//
//   simulation_bench [seconds]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "engine/engine_link.h"
#include "fake_host.h"
#include "simulation/runtime/simulation_link.h"
#include "simulation/simulation_command.h"

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// The address leaves the port at 0, so the kernel picks an unused one on bind and getsockname
// reads it back. The socket is closed before returning, which frees the port for use but does not
// reserve it.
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

// utime + stime of a process, in clock ticks.
long cpu_ticks(pid_t pid) {
  // A stat file that cannot be opened gives empty text, and the result is then -1.
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The program name stands in parentheses and may itself hold spaces or parentheses, so fields
  // are counted from the last closing one. In "12 (a (b)) S 1" reading resumes at S, which is
  // field 3.
  auto close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; fields >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) {
      stime = std::stol(field);
      break;
    }
  }
  return utime + stime;
}

// Returns the first direct child whose executable is the given program, or -1. The path must
// exist, since canonical throws otherwise; main checks both programs before it gets here.
pid_t child_running(const std::string& program) {
  const auto wanted = fs::canonical(program).string();
  std::error_code ec;
  // Linux lists children under the thread that created them, so looking at the main thread alone
  // would miss a process started from a link's thread.
  for (const auto& task : fs::directory_iterator("/proc/self/task", ec)) {
    std::ifstream list(task.path() / "children");
    pid_t child;
    while (list >> child) {
      // A child may exit between the listing and this lookup; the error code then makes the loop
      // pass over it.
      auto exe = fs::read_symlink("/proc/" + std::to_string(child) + "/exe", ec);
      if (!ec && exe.string() == wanted) return child;
    }
  }
  return -1;
}

std::size_t count_events(brindle::testing::FakeHost& host, std::string_view event, std::string_view kind = {}) {
  std::lock_guard lock(host.mutex);
  std::size_t n = 0;
  // An empty kind counts every event of that name. The payload is looked into only when a kind was
  // asked for, so other events need not carry an object.
  for (const auto& e : host.events)
    if (e.event == event && (kind.empty() || e.payload.value("kind", "") == kind)) ++n;
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
  if (!fs::is_regular_file(SIMSERVER_PATH) || !fs::is_regular_file(VEY_ENGINE_PATH)) {
    std::cerr << "build the server and the engine first\n";
    return 2;
  }
  const fs::path temp = fs::temp_directory_path() / ("brindle-sim-bench-" + std::to_string(::getpid()));
  fs::create_directories(temp);
  int status = 0;
  {
    // Self-test mode keeps the engine's files in the temporary folder.
    brindle::testing::TestShell shell((temp / "report.json").string());
    // Both links are declared after the shell whose services and host they use, so they are
    // destroyed before it.
    brindle::engine::EngineLink engine_link(shell.services.engine, shell.host);
    engine_link.install(shell.services);
    brindle::simulation::SimulationLink link(shell.services.engine, shell.services.simulation, shell.host);
    link.install(shell.services);

    const std::string endpoint = "ws://127.0.0.1:" + std::to_string(free_port());
    // The engine is given the feed address before the simulation is started. Both calls run before
    // either result is tested, and a failed save is the error that gets printed.
    auto saved = shell.services.engine_call("set_settings", {{"ws_url", endpoint}});
    auto started = shell.call("simulation_request",
                              {{"data", {{"action", "start"}, {"rates", {{"likes", 10000}, {"messages", 200}, {"follows", 200}}}}}},
                              "simulation");
    if (!saved || !started) {
      std::cerr << "start failed: " << (saved ? started.error() : saved.error()) << "\n";
      status = 1;
    } else {
      // Looked up only after both calls succeeded, when the processes should be running.
      const pid_t server = child_running(SIMSERVER_PATH), engine = child_running(VEY_ENGINE_PATH);
      // Let the engine connect to the feed before measuring.
      std::this_thread::sleep_for(std::chrono::seconds(2));
      const long hz = ::sysconf(_SC_CLK_TCK);
      // The counters are cumulative, so each is read before and after the wait and only the
      // difference is reported.
      const long server0 = cpu_ticks(server), engine0 = cpu_ticks(engine), shell0 = cpu_ticks(::getpid());
      const auto states0 = count_events(shell.host, "simulation:state");
      const auto metrics0 = count_events(shell.host, "engine:event", "metrics");
      const auto t0 = std::chrono::steady_clock::now();
      std::this_thread::sleep_for(std::chrono::seconds(seconds));
      // The real duration is measured because a sleep can last longer than asked.
      const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      const long server1 = cpu_ticks(server), engine1 = cpu_ticks(engine), shell1 = cpu_ticks(::getpid());
      const auto states1 = count_events(shell.host, "simulation:state");
      const auto metrics1 = count_events(shell.host, "engine:event", "metrics");
      // Asked for after the closing readings, so the cost of these two requests stays out of the
      // measured shares.
      auto state = shell.call("simulation_request", {{"data", {{"action", "state"}}}}, "simulation");
      auto snapshot = shell.services.engine_call("snapshot", json::object());

      // Ticks become seconds of processor time, then a share of the elapsed time: 250 ticks at 100
      // per second over 10 s are 2.5 s, or 25 %. A process busy on several cores can exceed 100 %.
      auto share = [&](long a, long b) { return 100.0 * static_cast<double>(b - a) / static_cast<double>(hz) / elapsed; };
      std::printf("measured %.1f s at 10000 likes/s, 200 messages/s, 200 follows/s\n", elapsed);
      std::printf("server CPU      %6.2f %% of one core\n", share(server0, server1));
      std::printf("engine CPU      %6.2f %% of one core\n", share(engine0, engine1));
      std::printf("shell CPU       %6.2f %% of one core (link threads and this harness)\n", share(shell0, shell1));
      std::printf("state lines     %6.2f per second reaching the shell\n", static_cast<double>(states1 - states0) / elapsed);
      std::printf("engine metrics  %6.2f events per second\n", static_cast<double>(metrics1 - metrics0) / elapsed);
      if (state && snapshot)
        std::printf("server counted %s likes; engine counted %s\n", (*state)["counts"]["likes"].dump().c_str(),
                    (*snapshot)["metrics"]["likes"].dump().c_str());
      (void)shell.call("simulation_request", {{"data", {{"action", "stop"}}}}, "simulation");
    }
  }
  // The shell and the links have been destroyed by now. With an error code, a failed removal does
  // not throw and the status stands.
  std::error_code ec;
  fs::remove_all(temp, ec);
  return status;
}
