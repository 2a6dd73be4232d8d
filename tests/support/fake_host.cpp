/*
 * Stands in for the windowing backend by keeping notes, and wires a set of services to it. Windows
 * are map entries, so creating and closing them changes what later queries see, while showing,
 * focusing and resizing just leave a line in a log. The shell's constructor points the services at
 * its own members and routes close requests through the real close handler. A command then goes
 * through invoke_handler, and a callback catches its answer.
 */
#include "fake_host.h"

#include "main/dispatcher.h"
#include "windows/window_set.h"

namespace brindle::testing {

bool FakeHost::window_exists(std::string_view label) { return windows.contains(label); }
std::size_t FakeHost::window_count(std::string_view label) { return windows.contains(label) ? 1 : 0; }
std::vector<std::string> FakeHost::window_labels() {
  std::vector<std::string> out;
  for (const auto& [label, w] : windows) out.push_back(label);
  return out;
}
HostResult FakeHost::create_window(const WindowRequest& request) {
  // Logged before the check, so a refused creation leaves an entry too.
  calls.push_back("create:" + request.label);
  if (windows.contains(request.label)) return std::unexpected("window exists: " + request.label);
  windows[request.label] = request;
  return {};
}
HostResult FakeHost::request_close(std::string_view label) {
  calls.push_back("close:" + std::string(label));
  if (!windows.contains(label)) return std::unexpected(std::string("no window"));
  // A close the guard prevents still reports success; the window's entry staying in the map is
  // what tells the two apart.
  if (close_guard && close_guard(label)) return {};
  windows.erase(windows.find(label));
  return {};
}
HostResult FakeHost::unminimize(std::string_view label) {
  calls.push_back("unminimize:" + std::string(label));
  return {};
}
HostResult FakeHost::show(std::string_view label) {
  calls.push_back("show:" + std::string(label));
  return {};
}
HostResult FakeHost::focus(std::string_view label) {
  calls.push_back("focus:" + std::string(label));
  return {};
}
HostResult FakeHost::set_inner_size(std::string_view label, int width, int height) {
  calls.push_back("size:" + std::string(label) + ":" + std::to_string(width) + "x" + std::to_string(height));
  return {};
}
HostResult FakeHost::emit(std::string_view event, const nlohmann::json& payload) {
  std::lock_guard lock(mutex);
  events.push_back({"*", std::string(event), payload});
  return {};
}
HostResult FakeHost::emit_to(std::string_view label, std::string_view event, const nlohmann::json& payload) {
  std::lock_guard lock(mutex);
  events.push_back({std::string(label), std::string(event), payload});
  return {};
}
void FakeHost::exit(int code) { exit_code = code; }

std::expected<void, std::string> FakeHost::write_clipboard(const std::string& text) {
  clipboard.push_back(text);
  return {};
}
std::expected<void, std::string> FakeHost::open_uri(const std::string& uri) {
  opened.push_back(uri);
  return {};
}
DialogChoice FakeHost::save_file(const SaveDialog& d) {
  dialogs.push_back(d.title);
  // Both dialogs draw on one queue, so answers must be queued in the order the dialogs will open.
  if (dialog_answers.empty()) return std::nullopt;
  auto a = dialog_answers.front();
  dialog_answers.erase(dialog_answers.begin());
  return a;
}
DialogChoice FakeHost::open_file(const OpenDialog& d) {
  dialogs.push_back(d.title);
  if (dialog_answers.empty()) return std::nullopt;
  auto a = dialog_answers.front();
  dialog_answers.erase(dialog_answers.begin());
  return a;
}

TestShell::TestShell(std::optional<std::string> report) {
  context = generated_context(nullptr);
  services.host = &host;
  services.desktop = &host;
  services.tasks = &tasks;
  services.context = &context;
  services.engine = std::make_shared<Engine>(std::move(report));
  services.simulation = std::make_shared<Simulation>();
  services.updates = std::make_shared<Updates>();
  // The guard holds this, and services holds pointers to members, so the shell must stay where it
  // was built.
  host.close_guard = [this](std::string_view label) {
    return handle_close_requested(services, label) == CloseDecision::Prevent;
  };
  host.windows["main"] = WindowRequest{.label = "main"};
}

CommandResult TestShell::call(const std::string& command, nlohmann::json args, const std::string& label) {
  std::optional<CommandResult> result;
  answers = 0;
  // The callback writes to locals of this call, so the answer has to come before it returns;
  // InlineTasks runs spawned tasks at once for that reason. After two answers the later one is
  // returned and answers is 2.
  Call c{command, std::move(args), label, [&](CommandResult r) {
           ++answers;
           result = std::move(r);
         }};
  handled = invoke_handler(services, std::move(c));
  if (!result) return std::unexpected(std::string("<no answer>"));
  return *result;
}

}  // namespace brindle::testing
