/*
 * Routes the page's update actions and carries state between them. A check stores the release it
 * found as JSON in the shared Updates state, a download turns that back into a descriptor and
 * stores the verified package, and an install is handed to install_update. One lock, taken before
 * the action is chosen, covers whichever runs, so the helpers here touch that state without
 * locking it themselves.
 */
#include "updates/update_command.h"
#include "main/command_failure.h"

#include <mutex>

#include "config/deployment.h"
#include "links/url.h"
#include "main/switches.h"
#include "updates/download_rule.h"
#include "updates/install_sequence.h"
#include "main/engine_road.h"
#include "updates/shell_steps.h"
#include "updates/test_scenario.h"
#include "updates/update_texts.h"

namespace brindle {

namespace {

using nlohmann::json;
using namespace updates;  // this file is the updater's front door


// The feed's test scenario and the two simulation actions exist only in a
// self-test run that asks for the update scenario.
bool update_scenario(const Services& s) { return s.engine->self_test() && has_switch("--smoke-updates"); }

UpdateTarget update_target(const Services& s, const UpdateEnvironment& env) {
  return UpdateTarget{env.target, env.arch, s.context->package_info.version};
}

// The stored state changes only once the feed has answered and the address, if there is a release,
// is accepted. An earlier failure leaves the previous release and package as they were.
CommandResult check(Services& s, const UpdateEnvironment& env) {
  auto settings = updater_settings(s);
  if (!settings) return fail(update_texts::configuration_unavailable);
  UpdaterBuilder builder(*settings, update_target(s, env), env.limits);
  builder.request_timeout(std::chrono::seconds(30));

  if (update_scenario(s)) {
    // The scenario is read again at each check, so an edited file takes effect without a restart.
    auto endpoint = scenario_endpoint(read_whole_file(derived_path(*s.engine->smoke_report, "update.json")));
    if (!endpoint) return fail(endpoint.error());
    if (!builder.replace_endpoints({*endpoint})) return fail(update_texts::endpoint_refused);
    // Whatever the test feed announces is an update, older releases included.
    builder.replace_version_comparator([](const Version&, const Version&) { return true; });
  }

  auto updater = builder.build();
  if (!updater) return fail(update_texts::configuration_unavailable);
  auto found = updater->check();
  if (!found) return fail(update_texts::check_failed);

  Updates& state = *s.updates;
  // The running version is current, so a release or package kept from an earlier check must not
  // stay installable.
  if (!*found) {
    state.pending_update.reset();
    state.downloaded.reset();
    return json{{"status", "current"}};
  }

  UpdateDescriptor update = std::move(**found);
  auto address = links::parse_url(update.url);
  // The signature is checked only after a download, so the address is judged here, before anything
  // is fetched from it or the release is stored.
  if (!address || !download_address_allowed(*address, s.engine->self_test(), deployment::download_host))
    return fail(update_texts::address_refused);

  // The descriptor arrives with the feed request's 30 seconds, too short for a whole package; the
  // download reads this value back from the stored JSON.
  update.timeout = std::chrono::seconds(300);
  json answer{{"status", "available"},
              {"version", update.version},
              {"notes", update.notes ? json(*update.notes) : json(nullptr)}};
  state.pending_update = to_json(update);
  // A package downloaded earlier may belong to another release than the one just stored.
  state.downloaded.reset();
  return answer;
}

CommandResult download(Services& s, const UpdateEnvironment& env) {
  Updates& state = *s.updates;
  if (!state.pending_update) return fail(update_texts::check_first);
  auto update = descriptor_from_json(*state.pending_update);
  // Settings and policy are built afresh here; only the descriptor comes from the check.
  auto settings = updater_settings(s);
  if (!update || !settings) return fail(update_texts::download_failed);
  auto policy = package_policy(*settings, env.limits);
  if (!policy) return fail(update_texts::download_failed);

  // Built just before the transfer because its first 150 ms count from construction. A download
  // that ends sooner sends no progress event, and the page learns the end from "ready".
  ProgressThrottle throttle(env.now);
  auto package = download_package(*update, *policy, [&](std::uint64_t size, std::optional<std::uint64_t> total) {
    if (auto progress = throttle.on_chunk(size, total))
      (void)s.host->emit_to("main", "app:update-progress", *progress);
  });
  if (!package) return fail(update_texts::download_failed);
  // Reached only after download_package has verified the signature. A failed attempt leaves any
  // package already held for this release in place.
  state.downloaded = std::move(*package);
  return json{{"status", "ready"}};
}

CommandResult simulation_mode(Services& s, bool enabled) {
  return ask_engine(s, "simulation_mode", json{{"enabled", enabled}});
}

}  // namespace

CommandResult handle_app_update(Services& s, const Call& call, const UpdateEnvironment& env) {
  auto action = Args(call).text("action");
  if (!action) return std::unexpected(std::move(action.error()));
  if (call.label != "main") return fail(update_texts::forbidden);

  // Never waits: a second action while one runs is refused, and the holder
  // keeps the lock until its action is over (a whole download included).
  std::unique_lock lock(s.updates->lock, std::try_to_lock);
  // This comes before the action names are compared, so even an unknown action is answered as
  // already running while another holds the lock.
  if (!lock.owns_lock()) return fail(update_texts::already_running);

  if (*action == "check") return check(s, env);
  if (*action == "download") return download(s, env);
  if (*action == "install") return updates::install_update(s, env);
  // Outside the update scenario these two fall through and are answered like any unknown action.
  if (*action == "smoke_simulation_on" && update_scenario(s)) return simulation_mode(s, true);
  if (*action == "smoke_simulation_off" && update_scenario(s)) return simulation_mode(s, false);
  return fail(update_texts::unknown_action);
}

CommandResult app_update(Services& s, const Call& call) {
  // Built on the first call and shared by later ones.
  static const updates::UpdateEnvironment env = updates::default_update_environment();
  return handle_app_update(s, call, env);
}

}  // namespace brindle
