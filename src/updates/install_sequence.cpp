#include "updates/install_sequence.h"
#include "main/command_failure.h"

#include <mutex>

#include "main/switches.h"
#include "main/engine_road.h"
#include "updates/shell_steps.h"
#include "updates/update_texts.h"

namespace brindle::updates {

namespace {

using nlohmann::json;


bool studio_busy(Engine& engine) {
  std::lock_guard lock(engine.busy_mutex);
  return !engine.busy_windows.empty() || engine.is_closing.load();
}

// Marks the studio as closing under the same lock that admits viewer
// operations, so none can start between this test and the engine's stop. A
// viewer operation admitted while the engine prepared the update, or a close
// of "main" that began meanwhile, wins: the installation is then given up.
bool reserve_shutdown(Engine& engine) {
  std::lock_guard lock(engine.busy_mutex);
  if (!engine.busy_windows.empty()) return false;
  return !engine.is_closing.exchange(true);
}

bool install_package(const UpdateEnvironment& env, const std::string& program, const Services& s,
                     const Updates& state) {
  auto update = descriptor_from_json(*state.pending_update);
  auto settings = updater_settings(s);
  if (!update || !settings) return false;
  auto policy = package_policy(*settings, env.limits);
  // The package was checked when it arrived; it is checked again right before
  // it becomes the program, as it has sat in memory since.
  if (!policy || !verify_package(*update, *policy, *state.downloaded)) return false;
  return env.program.replace(program, *state.downloaded).has_value();
}

}  // namespace

CommandResult install_update(Services& s, const UpdateEnvironment& env) {
  Updates& state = *s.updates;
  if (!state.pending_update) return fail(update_texts::nothing_to_install);
  if (!state.downloaded) return fail(update_texts::download_first);
  if (s.engine->self_test() && !has_switch("--smoke-updates-install")) return fail(update_texts::install_disabled);
  if (studio_busy(*s.engine)) return fail(update_texts::finish_operations);

  // Whether this installation can replace its own program is known now; once
  // the engine is stopped there is no way back, so ask before.
  auto program = env.program.path();
  const bool writable = program && env.program.folder_writable(parent_folder(*program));
  if (auto refusal = install_refusal(program, writable)) return fail(*refusal);

  auto prepared = ask_engine(s, "prepare_update", json::object());
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  if (!reserve_shutdown(*s.engine)) return fail(update_texts::finish_operations);

  // From here the studio ends, whatever happens: it is closing and its engine
  // stops, so it could neither work on nor be closed by the user.
  (void)s.host->emit("engine:event", json{{"kind", "closing"}});
  if (s.shutdown_hooks.stop_simulation) s.shutdown_hooks.stop_simulation();
  (void)ask_engine(s, "shutdown", json::object());
  if (s.shutdown_hooks.stop_engine) s.shutdown_hooks.stop_engine();

  const bool installed = install_package(env, *program, s, state);
  before_update_exit(s);
  // The new program, or the old one when the installation failed, starts as
  // soon as this process has ended. The start is arranged before the loop is
  // asked to end, since the process may end right after that request.
  (void)env.program.start_after_exit(*program, process_arguments());
  s.host->exit(0);
  if (!installed) return fail(update_texts::install_failed);
  return json{{"status", "installing"}};
}

}  // namespace brindle::updates
