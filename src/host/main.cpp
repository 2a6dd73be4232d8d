// The studio's entry: read the command line, build the shared state and the
// built-in context, open "main" and run the event loop until the orderly exit.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "config/embedded_assets.h"
#include "engine/engine_link.h"
#include "host/gtk_host.h"
#include "main/command_line.h"
#include "main/startup.h"
#include "main/switches.h"
#include "main/texts.h"
#include "simulation/runtime/simulation_link.h"

using namespace brindle;

namespace {

// A termination request (logout, service stop, Ctrl+C) takes the road of the
// user closing "main": the close guard decides, and the orderly exit stops the
// engine. A second request means "now": leave at once; the children die with
// us through their parent-death signal.
struct SignalRoute {
  GtkHost* host = nullptr;
  int signal = 0;
};
int g_termination_requests = 0;

gboolean on_termination_signal(gpointer data) {
  const auto* route = static_cast<const SignalRoute*>(data);
  if (++g_termination_requests > 1 || !route->host->request_close("main")) {
    std::fflush(nullptr);
    _exit(128 + route->signal);
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  // A child that dies must give a write error, not end the studio.
  signal(SIGPIPE, SIG_IGN);

  const ArgList args = process_arguments();
  const std::string program = argc > 0 && argv[0] ? argv[0] : "brindle";
  if (help_requested(args)) {
    std::cout << help_text(program) << std::flush;
    return 0;
  }
  std::shared_ptr<const EmbeddedAssets> assets(&builtin_assets(), [](const EmbeddedAssets*) {});
  auto prepared = prepare_startup(args, assets);
  if (!prepared) {
    if (prepared.error().kind == StartupFailure::ThreadCreation) {
      std::cerr << "unable to create thread with 8MiB stack: " << prepared.error().detail << "\n";
      std::abort();
    }
    std::cerr << "failed to create the generated context: " << prepared.error().detail << "\n";
    return 101;
  }
  StartupState state = std::move(*prepared);

  if (!gtk_init_check(&argc, &argv)) {
    std::cerr << no_display_sentence(program) << "\n";
    return 1;
  }

  ThreadTaskRunner tasks;
  Services services;
  services.tasks = &tasks;
  services.context = &state.context;
  services.engine = state.engine;
  services.simulation = state.simulation;
  services.updates = state.updates;

  const std::string data_dir = website_data_folder(*state.engine);
  std::error_code ec;
  std::filesystem::create_directories(data_dir, ec);
  GtkHost host(services, data_dir);
  services.host = &host;
  services.desktop = &host;

  // Never destroyed: the process leaves through _exit below.
  auto* engine_link = new engine::EngineLink(state.engine, host);
  engine_link->install(services);
  auto* simulation_link = new simulation::SimulationLink(state.engine, state.simulation, host);
  simulation_link->install(services);

  static SignalRoute routes[] = {{&host, SIGTERM}, {&host, SIGINT}, {&host, SIGHUP}};
  for (auto& route : routes) g_unix_signal_add(route.signal, on_termination_signal, &route);

  for (const auto& def : state.context.config.windows) {
    WindowRequest request{def.label, def.page, def.title, def.width, def.height, def.min_width, def.min_height};
    if (auto created = host.create_window(request); !created) {
      std::cerr << texts::launch_failed << ": " << created.error() << "\n";
      return 1;
    }
  }
  // Setup hook: the self-test's small main window.
  if (state.engine->self_test() && has_switch("--smoke-small") && host.window_exists("main")) {
    if (auto resized = host.set_inner_size("main", 900, 660); !resized) {
      std::cerr << texts::launch_failed << ": " << resized.error() << "\n";
      return 1;
    }
  }

  int code = host.run();
  if (state.engine->self_test()) {
    std::optional<std::vector<std::string>> failures;
    {
      std::lock_guard lock(state.engine->smoke_mutex);
      failures = state.engine->smoke_failures;
    }
    std::cout << smoke_end_line(*state.engine->smoke_report, failures) << "\n";
  }
  std::fflush(nullptr);
  // Tasks may still be parked on pipes or locks: leave without running
  // destructors under their feet.
  _exit(code);
}
