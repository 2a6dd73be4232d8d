#include "simulation/simulation_window.h"

#include "windows/permissions.h"
#include "windows/window_set.h"

namespace brindle {

CommandResult open_simulation(Services& s, const Call& call) {
  if (auto ok = authorize_window(call.label, "open_window", ""); !ok) return std::unexpected(ok.error());
  // Its size does not follow "--smoke-small": the window is small already.
  return open_or_focus(s, {.label = "simulation", .page = "index.html#simulation",
                           .title = "Simulation de live — Brindle", .width = 660, .height = 650,
                           .min_width = 540, .min_height = 580});
}

}  // namespace brindle
