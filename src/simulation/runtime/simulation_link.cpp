#include "simulation/runtime/simulation_link.h"

#include <map>

namespace brindle::simulation {

namespace {

// The managed `Simulation` record holds the rehearsal's state and flags; the
// link that serves it is found here by the record's address. A link removes
// itself before it lets go of the record, so an address is never reused
// while it is listed.
std::mutex registry_mutex;
std::map<const Simulation*, std::weak_ptr<LinkCore>>& registry() {
  static auto* links = new std::map<const Simulation*, std::weak_ptr<LinkCore>>();
  return *links;
}

}  // namespace

std::shared_ptr<LinkCore> installed_link(const Simulation* simulation) {
  std::lock_guard lock(registry_mutex);
  auto found = registry().find(simulation);
  return found == registry().end() ? nullptr : found->second.lock();
}

SimulationLink::SimulationLink(std::shared_ptr<Engine> engine, std::shared_ptr<Simulation> simulation, Host& host,
                               SimulationLinkOptions options)
    : core_(std::make_shared<LinkCore>()) {
  core_->engine = std::move(engine);
  core_->simulation = std::move(simulation);
  core_->host = &host;
  core_->options = std::move(options);
}

SimulationLink::~SimulationLink() {
  {
    std::lock_guard lock(registry_mutex);
    auto found = registry().find(core_->simulation.get());
    if (found != registry().end() && found->second.lock() == core_) registry().erase(found);
  }
  stop_simulation(*core_, false, 0, nullptr);
  // Once the server is gone its pipes reach their end, so both threads
  // finish on their own.
  std::unique_lock lock(core_->threads_mutex);
  core_->threads_done.wait(lock, [this] { return core_->threads == 0; });
}

void SimulationLink::install(Services& services) {
  {
    std::lock_guard lock(registry_mutex);
    registry()[core_->simulation.get()] = core_;
  }
  // The exit roads end the server without touching the state the pages saw.
  services.shutdown_hooks.stop_simulation = [core = core_] { stop_simulation(*core, false, 0, nullptr); };
}

}  // namespace brindle::simulation
