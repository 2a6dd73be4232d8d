#pragma once
// The link to the rehearsal server (resources/server): started on demand by a
// request, spoken to in JSON lines over its standard streams, stopped by a
// time-out, a broken pipe or the program's exit, and started again by the
// next request. Each start opens a new run; the run's reader and writer
// threads carry its number and touch nothing once a newer run has begun.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "ipc/breakable_mutex.h"
#include "ipc/pending.h"
#include "ipc/reply.h"
#include "ipc/side_process.h"
#include "main/host.h"
#include "main/services.h"
#include "main/state.h"

namespace brindle::simulation {

inline constexpr std::chrono::milliseconds SERVER_REQUEST_TIMEOUT = std::chrono::seconds(20);

// How the server is started: its argument vector (program first) and the
// variables added to the shell's environment.
struct ServerCommand {
  std::vector<std::string> argv;
  std::vector<std::pair<std::string, std::string>> env;
};

// The command for a start, or a plain refusal ("unknown path").
using ServerCommandSource = std::function<std::expected<ServerCommand, std::string>(const Engine&)>;

struct SimulationLinkOptions {
  // How long a request waits for its reply once its line is queued.
  std::chrono::milliseconds request_timeout = SERVER_REQUEST_TIMEOUT;
  // Empty: the server beside the shell (see server_program.h).
  ServerCommandSource command;
};

// What the command, the request calls, the stops and the pipe threads share
// besides the managed `Simulation` record: the process slot, the table of
// waiting requests and the lock that lets actions run one at a time.
struct LinkCore {
  std::shared_ptr<Engine> engine;  // its self-test report decides the server's command line
  std::shared_ptr<Simulation> simulation;
  Host* host = nullptr;  // events to the pages
  SimulationLinkOptions options;

  // Taken before `pending`'s lock and before the state lock, never the
  // other way round.
  ipc::BreakableMutex process_mutex;
  std::optional<ipc::SideProcess> process;  // the current run, under process_mutex
  ipc::PendingRequests pending;
  std::mutex start_lock;  // held by the command around a whole action

  // Pipe threads still alive, so that the link can outlive none of them.
  std::mutex threads_mutex;
  std::condition_variable threads_done;
  int threads = 0;
};

// The state the pages see: the stored state with "reserved" set from the flag.
nlohmann::json simulation_state_payload(LinkCore& core);

// Ends the current run. A failure stop (`failure` set) comes from a run's own
// pipe thread and does nothing once `generation` is no longer the current
// run. With `app`, an active state is marked as ended with an error and sent
// to the pages. Returns once the server process has ended.
void stop_simulation(LinkCore& core, bool failure, std::uint64_t generation, Host* app);

// Makes sure a server runs: nothing when the recorded one still runs,
// otherwise a new run with its process and its two pipe threads. A plain
// refusal text on failure.
std::expected<void, std::string> start_simulation_process(const std::shared_ptr<LinkCore>& core);

// One request to the server: the reply's data or an error text.
ipc::ReplyResult simulation_request_call(const std::shared_ptr<LinkCore>& core, nlohmann::json data);

// {"data":…,"id":N} and a line feed, compact, members in ascending order;
// nullopt when the data cannot be written as JSON.
std::optional<std::string> simulation_request_line(std::uint64_t id, const nlohmann::json& data);

class SimulationLink {
 public:
  SimulationLink(std::shared_ptr<Engine> engine, std::shared_ptr<Simulation> simulation, Host& host,
                 SimulationLinkOptions options = {});
  // Stops the server and waits for the pipe threads. Must not run on a
  // thread the host needs to deliver events.
  ~SimulationLink();
  SimulationLink(const SimulationLink&) = delete;
  SimulationLink& operator=(const SimulationLink&) = delete;

  const std::shared_ptr<LinkCore>& core() const { return core_; }
  // Makes this link the one `simulation_request` drives for the services'
  // `Simulation`, and the orderly exit's simulation stop.
  void install(Services& services);

 private:
  std::shared_ptr<LinkCore> core_;
};

// The link installed for this `Simulation`, or null.
std::shared_ptr<LinkCore> installed_link(const Simulation* simulation);

}  // namespace brindle::simulation
