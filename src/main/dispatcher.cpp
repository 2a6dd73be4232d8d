#include "main/dispatcher.h"

#include <array>
#include <memory>

#include "main/command_bodies.h"
#include "main/smoke_commands.h"
#include "main/texts.h"

namespace brindle {

namespace {

const std::array<CommandEntry, 21> kCommands{{
    {"engine_request", true, engine_request},
    {"viewer_request", true, viewer_request},
    {"follow_request", true, follow_request},
    {"follow_alert_request", true, follow_alert_request},
    {"simulation_request", true, simulation_request},
    {"export_logs", true, export_logs},
    {"interaction_file", true, interaction_file},
    {"export_gifts_png", true, export_gifts_png},
    {"overlay_link", false, overlay_link},
    {"copy_follow_alert_link", false, copy_follow_alert_link},
    {"open_journal", true, open_journal},
    {"open_simulation", true, open_simulation},
    {"open_viewer_tool", true, open_viewer_tool},
    {"open_follow_overlay", true, open_follow_overlay},
    {"app_update", true, app_update},
    {"complete_smoke", true, complete_smoke},
    {"smoke_mode", false, smoke_mode},
    {"smoke_page", false, smoke_page},
    {"smoke_viewer", false, smoke_viewer},
    {"smoke_journal", false, smoke_journal},
    {"smoke_follow_window", false, smoke_follow_window},
}};

void answer(const Call& call, CommandResult result) {
  if (call.respond) call.respond(std::move(result));
}

// An exception must not leave a body: on a task's thread it would end the
// whole studio, on the UI thread it would unwind through GTK. Whatever went
// wrong (an allocation that failed, a library that threw), that one call fails
// and the studio goes on.
CommandResult run_body(CommandBody body, Services& services, const Call& call) {
  try {
    return body(services, call);
  } catch (...) {
    return std::unexpected(std::string(texts::internal_error));
  }
}

}  // namespace

std::span<const CommandEntry> command_table() { return kCommands; }

bool invoke_handler(Services& services, Call call) {
  const CommandEntry* entry = nullptr;
  for (const auto& candidate : kCommands)
    if (candidate.name == call.command) entry = &candidate;
  if (!entry) return false;

  if (!entry->runs_as_task) {
    answer(call, run_body(entry->body, services, call));
    return true;
  }
  auto shared = std::make_shared<Call>(std::move(call));
  CommandBody body = entry->body;
  Services* s = &services;
  services.tasks->spawn([s, shared, body] { answer(*shared, run_body(body, *s, *shared)); });
  return true;
}

}  // namespace brindle
