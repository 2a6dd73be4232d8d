#pragma once
// The three pieces of shared state every command and handler reaches. Each is
// built once before the event loop and lives until the process ends.
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ipc/breakable_mutex.h"
#include "ipc/pending.h"
#include "ipc/side_process.h"

namespace brindle {

struct Engine {
  explicit Engine(std::optional<std::string> report) : smoke_report(std::move(report)) {}

  const std::optional<std::string> smoke_report;  // present = self-test mode
  ipc::BreakableMutex process_mutex;
  std::optional<ipc::SideProcess> process;  // the running engine, under process_mutex
  ipc::PendingRequests pending;
  std::atomic<std::uint64_t> next_id{1};
  std::mutex start_lock;  // serialises the on-demand start; taken before process_mutex
  std::mutex busy_mutex;
  std::set<std::string> busy_windows;
  std::atomic<bool> was_started{false};
  std::atomic<bool> is_running{false};
  std::atomic<bool> is_closing{false};
  // The failed parts of the last self-test report written, for the line the
  // program prints as it ends; absent until a report is written.
  std::mutex smoke_mutex;
  std::optional<std::vector<std::string>> smoke_failures;

  bool self_test() const { return smoke_report.has_value(); }
};

nlohmann::json initial_simulation_state();

struct Simulation {
  std::atomic<std::uint64_t> next_id{1};
  std::atomic<std::uint64_t> run_generation{0};
  std::mutex state_mutex;
  nlohmann::json state = initial_simulation_state();
  std::atomic<bool> is_running{false};
  std::atomic<bool> reserved{false};
};

struct Updates {
  std::mutex lock;  // only ever taken with try_lock: a second update action is refused
  std::optional<nlohmann::json> pending_update;
  std::optional<std::string> downloaded;
};

}  // namespace brindle
