#include "main/startup.h"

#include <pthread.h>

#include <cstdlib>
#include <cstring>

#include "updates/test_scenario.h"

namespace brindle {

namespace {

constexpr std::size_t kContextStack = 8 * 1024 * 1024;

struct ContextJob {
  std::shared_ptr<const EmbeddedAssets> assets;
  std::optional<ApplicationContext> result;
  std::string error;
};

void* build_context(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  try {
    job->result = generated_context(job->assets);
  } catch (const std::exception& e) {
    job->error = e.what();
  }
  return nullptr;
}

}  // namespace

std::expected<StartupState, StartupError> prepare_startup(const ArgList& args,
                                                          std::shared_ptr<const EmbeddedAssets> assets) {
  StartupState state;
  state.engine = std::make_shared<Engine>(smoke_report_from(args));

  ContextJob job{std::move(assets), std::nullopt, {}};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, build_context, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) return std::unexpected(StartupError{StartupFailure::ThreadCreation, std::strerror(rc)});
  pthread_setname_np(thread, "app-context");
  pthread_join(thread, nullptr);
  if (!job.result) return std::unexpected(StartupError{StartupFailure::ContextBuild, job.error});
  state.context = std::move(*job.result);

  if (state.engine->self_test() && has_switch_in(args, "--smoke-updates")) {
    auto it = state.context.config.plugins.find("updater");
    if (it == state.context.config.plugins.end()) std::abort();  // the built-in configuration always has it
    it->second["dangerousInsecureTransportProtocol"] = true;
    // The test feed signs with a key made for the run; the maker's secret key
    // never leaves the maker. Only a run that already trusts this local feed
    // takes it, so no other run can be given a key this way.
    if (auto key = updates::scenario_release_key(
            updates::read_whole_file(derived_path(*state.engine->smoke_report, "update.json"))))
      it->second["pubkey"] = *key;
  }
  state.updates = std::make_shared<Updates>();
  state.simulation = std::make_shared<Simulation>();
  return state;
}

std::string website_data_folder(const Engine& engine) {
  if (engine.self_test()) return derived_path(*engine.smoke_report, "profile") + "/webview";
  const char* xdg = std::getenv("XDG_DATA_HOME");
  std::string base;
  if (xdg && *xdg) base = xdg;
  else if (const char* home = std::getenv("HOME"); home && *home) base = std::string(home) + "/.local/share";
  else base = "/tmp";
  return base + "/fr.korrin.brindle/webview";
}

}  // namespace brindle
