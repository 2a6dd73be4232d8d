#pragma once
// Everything a command body may reach, supplied by the shell (never by the page).
#include <expected>
#include <functional>
#include <memory>

#include "config/app_config.h"
#include "main/host.h"
#include "main/state.h"
#include "platform/desktop.h"

namespace brindle {

// Where commands marked "task" run. The shell uses one detached thread per task;
// tests may run them inline.
class TaskRunner {
 public:
  virtual ~TaskRunner() = default;
  virtual void spawn(std::function<void()> task) = 0;
};

class ThreadTaskRunner final : public TaskRunner {
 public:
  void spawn(std::function<void()> task) override;
};

// The side-process stops the orderly exit runs before ending the loop; each
// link installs its own when it is created.
struct ShutdownHooks {
  std::function<void()> stop_simulation;
  std::function<void()> shutdown_engine;  // "shutdown" if it runs, then stop
  std::function<void()> stop_engine;      // stop without asking (the update has asked already)
};

// The one road to the engine: the reply's data or an "[CODE] …" text. The
// engine link installs it; until then every call answers "engine unavailable".
using EngineCall = std::function<std::expected<nlohmann::json, std::string>(const std::string& operation,
                                                                           const nlohmann::json& data)>;

struct Services {
  Host* host = nullptr;
  Desktop* desktop = nullptr;
  TaskRunner* tasks = nullptr;
  const ApplicationContext* context = nullptr;
  std::shared_ptr<Engine> engine;
  std::shared_ptr<Simulation> simulation;
  std::shared_ptr<Updates> updates;
  ShutdownHooks shutdown_hooks;
  EngineCall engine_call;
};

}  // namespace brindle
