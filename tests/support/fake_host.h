#pragma once
// A headless stand-in for the windowing backend: windows are labels, events
// and desktop calls are recorded, close requests go through the real guard.
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "main/call.h"
#include "main/host.h"
#include "main/services.h"
#include "platform/desktop.h"

namespace brindle::testing {

struct Emitted {
  std::string target;  // "*" for every window
  std::string event;
  nlohmann::json payload;
};

class FakeHost final : public Host, public Desktop {
 public:
  std::function<bool(std::string_view)> close_guard;  // true: prevent
  std::map<std::string, WindowRequest, std::less<>> windows;
  std::vector<std::string> calls;  // "unminimize:journal", "close:main"…
  std::vector<Emitted> events;
  std::vector<std::string> clipboard;
  std::vector<std::string> opened;
  int exit_code = -1;
  std::mutex mutex;

  bool window_exists(std::string_view label) override;
  std::size_t window_count(std::string_view label) override;
  std::vector<std::string> window_labels() override;
  HostResult create_window(const WindowRequest& request) override;
  HostResult request_close(std::string_view label) override;
  HostResult unminimize(std::string_view label) override;
  HostResult show(std::string_view label) override;
  HostResult focus(std::string_view label) override;
  HostResult set_inner_size(std::string_view label, int width, int height) override;
  HostResult emit(std::string_view event, const nlohmann::json& payload) override;
  HostResult emit_to(std::string_view label, std::string_view event, const nlohmann::json& payload) override;
  void exit(int code) override;

  std::expected<void, std::string> write_clipboard(const std::string& text) override;
  std::expected<void, std::string> open_uri(const std::string& uri) override;
  DialogChoice save_file(const SaveDialog&) override;
  DialogChoice open_file(const OpenDialog&) override;
  std::vector<std::optional<std::string>> dialog_answers;  // popped front; empty = cancel
  std::vector<std::string> dialogs;                          // titles shown
};

// Runs tasks inline, so a test sees the answer as soon as invoke returns.
class InlineTasks final : public TaskRunner {
 public:
  void spawn(std::function<void()> task) override { task(); }
};

// Services wired to a FakeHost, with a self-test report path or none.
struct TestShell {
  explicit TestShell(std::optional<std::string> report = std::nullopt);
  FakeHost host;
  InlineTasks tasks;
  ApplicationContext context;
  Services services;
  // Calls a command from a window and returns its single answer.
  CommandResult call(const std::string& command, nlohmann::json args, const std::string& label = "main");
  int answers = 0;
  bool handled = true;
};

}  // namespace brindle::testing
