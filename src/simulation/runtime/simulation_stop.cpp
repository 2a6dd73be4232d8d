// The end of a run and the state the pages are told.
#include "ipc/errors.h"
#include "simulation/runtime/simulation_link.h"
#include "simulation/simulation_texts.h"

namespace brindle::simulation {

nlohmann::json simulation_state_payload(LinkCore& core) {
  Simulation& simulation = *core.simulation;
  nlohmann::json payload;
  {
    std::lock_guard state(simulation.state_mutex);
    payload = simulation.state;
  }
  payload["reserved"] = simulation.reserved.load();
  return payload;
}

void stop_simulation(LinkCore& core, bool failure, std::uint64_t generation, Host* app) {
  Simulation& simulation = *core.simulation;
  auto slot = core.process_mutex.lock();
  if (slot.broken()) return;
  // A pipe thread of a run that a newer start has replaced must leave the
  // new run alone.
  if (failure && generation != simulation.run_generation.load()) return;

  simulation.is_running.store(false);
  core.pending.fail_all_pending(ipc::code::stopped, text::stopped);
  if (std::optional<ipc::SideProcess> taken = std::exchange(core.process, std::nullopt)) {
    (void)taken->child.terminate();
    taken->child.close_stdin();
    (void)taken->child.wait();
    // Leaving scope closes the writer queue (its thread ends once it is
    // empty) and lets go of the process.
  }

  if (app) {
    {
      std::lock_guard state(simulation.state_mutex);
      auto& stored = simulation.state;
      const auto active = stored.find("active");
      if (active != stored.end() && active->is_boolean() && active->get<bool>()) {
        stored["active"] = false;
        stored["status"] = "error";
        stored["error"] = text::state_error;
      }
    }
    // A page that cannot be reached misses the event; nothing else changes.
    (void)app->emit("simulation:state", simulation_state_payload(core));
  }
}

}  // namespace brindle::simulation
