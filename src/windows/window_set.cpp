/*
 * Opens the secondary windows on request and decides what happens when a window is asked to close.
 * Each open command checks the calling window, fills a WindowRequest and hands it to
 * open_or_focus, which reuses a window that already has that label. Closing is judged from the
 * engine's busy_windows and is_closing, and closing "main" passes the shutdown to graceful_exit on
 * a spawned task.
 */
#include "windows/window_set.h"
#include "main/command_failure.h"

#include "main/switches.h"
#include "windows/permissions.h"

namespace brindle {

namespace {

constexpr std::string_view kViewerBusy =
    "Attends la fin de l’opération de gestion viewers avant de fermer cette fenêtre.";
constexpr std::string_view kUnknownTool = "Outil de gestion viewers inconnu.";
constexpr std::string_view kUnknownOverlay = "Overlay inconnu.";


// The switch counts only while the engine is in self-test, so on its own it does not change a
// window's size.
bool smoke_small(const Services& s) { return s.engine->self_test() && has_switch("--smoke-small"); }

}  // namespace

CommandResult open_or_focus(Services& s, const WindowRequest& request) {
  // For an existing window only the label of the request is used; its size, title and page stay as
  // they were. The first failing step ends the sequence and its error is returned.
  if (s.host->window_exists(request.label)) {
    if (auto r = s.host->unminimize(request.label); !r) return std::unexpected(r.error());
    if (auto r = s.host->show(request.label); !r) return std::unexpected(r.error());
    if (auto r = s.host->focus(request.label); !r) return std::unexpected(r.error());
    return nullptr;
  }
  if (auto r = s.host->create_window(request); !r) return std::unexpected(r.error());
  return nullptr;
}

CommandResult open_journal(Services& s, const Call& call) {
  if (auto ok = authorize_window(call.label, "open_window", ""); !ok) return std::unexpected(ok.error());
  return open_or_focus(s, {.label = "journal", .page = "index.html#journal", .title = "Journal de session · Brindle",
                           .width = 1000, .height = 700, .min_width = 640, .min_height = 420});
}

CommandResult open_viewer_tool(Services& s, const Call& call) {
  auto kind = Args(call).text("kind");
  // A missing kind is reported before the permission check, so a window without the grant sees the
  // argument error first.
  if (!kind) return std::unexpected(kind.error());
  if (auto ok = authorize_window(call.label, "open_window", ""); !ok) return std::unexpected(ok.error());
  WindowRequest request{.min_width = 640, .min_height = 520};
  if (*kind == "merge") {
    request.label = "viewer-merge";
    request.title = "Fusionner des comptes · Brindle";
    request.width = 1040, request.height = 820;
  } else if (*kind == "points") {
    request.label = "viewer-points";
    request.title = "Ajouter des points · Brindle";
    request.width = 820, request.height = 720;
  } else {
    return fail(kUnknownTool);
  }
  // The label doubles as the page fragment, for example "index.html#viewer-merge", so renaming a
  // label also changes the page address.
  request.page = "index.html#" + request.label;
  if (smoke_small(s)) request.width = 640, request.height = 520;
  return open_or_focus(s, request);
}

CommandResult open_follow_overlay(Services& s, const Call& call) {
  auto id = Args(call).text("id");
  if (!id) return std::unexpected(id.error());
  if (call.label != "main") return fail(kUnknownOverlay);
  WindowRequest request{.width = 1080, .height = 820, .min_width = 700, .min_height = 580};
  if (*id == "last-follow") {
    request.label = "overlay-last-follow";
    request.title = "Last follow · Brindle";
  } else if (*id == "follow-alerts") {
    request.label = "overlay-follow-alerts";
    request.title = "Alertes follows · Brindle";
  } else {
    return fail(kUnknownOverlay);
  }
  request.page = "index.html#" + request.label;
  if (smoke_small(s)) request.width = 700, request.height = 580;
  return open_or_focus(s, request);
}

CloseDecision handle_close_requested(Services& s, std::string_view label) {
  // The lock covers both the busy check and the is_closing exchange. It is released before the
  // closing event is sent and the exit task is spawned.
  std::unique_lock lock(s.engine->busy_mutex);
  const auto& busy = s.engine->busy_windows;
  // Another window is held back only by its own work, while "main" is held back by work in any
  // window, since closing it ends the program.
  if (busy.contains(std::string(label)) || (label == "main" && !busy.empty())) {
    (void)s.host->emit_to(label, "viewer:busy", kViewerBusy);
    return CloseDecision::Prevent;
  }
  if (label != "main") return CloseDecision::Proceed;
  // exchange returns the previous value, so only the first accepted close of "main" goes on to
  // spawn the exit; later ones are just prevented.
  if (s.engine->is_closing.exchange(true)) return CloseDecision::Prevent;
  lock.unlock();
  (void)s.host->emit("engine:event", nlohmann::json{{"kind", "closing"}});
  Services* services = &s;
  s.tasks->spawn([services] { graceful_exit(*services); });
  return CloseDecision::Prevent;
}

void graceful_exit(Services& s) {
  // An unset hook is skipped. The exit call comes last, after both hooks have returned.
  if (s.shutdown_hooks.stop_simulation) s.shutdown_hooks.stop_simulation();
  if (s.shutdown_hooks.shutdown_engine) s.shutdown_hooks.shutdown_engine();
  s.host->exit(0);
}

}  // namespace brindle
