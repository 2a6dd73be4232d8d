#include "main/window_operation_guard.h"

#include <mutex>
#include <system_error>

#include "main/command_texts.h"

namespace brindle {

std::expected<std::unique_ptr<WindowOperationGuard>, std::string> WindowOperationGuard::admit(
    std::shared_ptr<Engine> engine, std::string label) {
  std::unique_lock<std::mutex> lock;
  try {
    lock = std::unique_lock(engine->busy_mutex);
  } catch (const std::system_error&) {
    return std::unexpected(std::string(texts::viewer_admin_unavailable));
  }
  if (engine->is_closing.load()) return std::unexpected(std::string(texts::studio_closing));
  if (!engine->busy_windows.insert(label).second) return std::unexpected(std::string(texts::operation_running));
  return std::unique_ptr<WindowOperationGuard>(new WindowOperationGuard(std::move(engine), std::move(label)));
}

WindowOperationGuard::~WindowOperationGuard() {
  try {
    std::lock_guard lock(engine_->busy_mutex);
    engine_->busy_windows.erase(label_);
  } catch (const std::system_error&) {
    // The set stays as it is: a window left marked busy is safer than a
    // close that proceeds under a running operation.
  }
}

}  // namespace brindle
