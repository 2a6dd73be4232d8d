#pragma once
// One viewer operation at a time per tool window. While a guard lives, its
// window's label is in Engine::busy_windows, which keeps that window and
// "main" from closing; the guard's end frees the window on every path out.
#include <expected>
#include <memory>
#include <string>

#include "main/state.h"

namespace brindle {

class WindowOperationGuard {
 public:
  // Admits the window under the same lock the close guard decides under, so a
  // request is either admitted before a close of "main" (and keeps it open) or
  // refused after it. Refusals are the user's sentences.
  static std::expected<std::unique_ptr<WindowOperationGuard>, std::string> admit(std::shared_ptr<Engine> engine,
                                                                                 std::string label);
  ~WindowOperationGuard();
  WindowOperationGuard(const WindowOperationGuard&) = delete;
  WindowOperationGuard& operator=(const WindowOperationGuard&) = delete;

 private:
  WindowOperationGuard(std::shared_ptr<Engine> engine, std::string label)
      : engine_(std::move(engine)), label_(std::move(label)) {}
  std::shared_ptr<Engine> engine_;
  std::string label_;
};

}  // namespace brindle
