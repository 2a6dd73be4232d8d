/*
 * Runs the shell's part of a self-test: stores the page's report, says which scenario to play, and
 * closes or counts tool windows so a script can check them. Commands that act read their arguments
 * first, then refuse to run outside self-test mode, and only then touch a file or a window. Window
 * work goes through the host, and the replies are built from the live engine flags and window
 * counts.
 */
#include "main/smoke_commands.h"
#include "main/command_failure.h"

#include "main/command_line.h"
#include "main/file_write.h"
#include "main/switches.h"
#include "main/texts.h"

namespace brindle {

namespace {

// The caller names the count member because the replies differ ("window_count", "journal_count");
// "main_alive" is about the main window whatever `label` is.
nlohmann::json tool_status(Services& s, std::string_view label, const char* count_key) {
  return {
      {"engine_closing", s.engine->is_closing.load()},
      {"engine_running", s.engine->is_running.load()},
      {"main_alive", s.host->window_exists("main")},
      {count_key, s.host->window_count(label)},
  };
}

}  // namespace

std::string format_smoke_report(const nlohmann::json& report) {
  return report.dump(2, ' ', /*ensure_ascii=*/false, nlohmann::json::error_handler_t::replace);
}

CommandResult complete_smoke(Services& s, const Call& call) {
  auto report = Args(call).value("report");
  if (!report) return std::unexpected(report.error());
  // Self-test mode means smoke_report holds a value, which the dereference below relies on.
  if (!s.engine->self_test()) return fail(texts::test_off);
  if (auto written = write_file_bytes(*s.engine->smoke_report, format_smoke_report(*report)); !written)
    return std::unexpected(written.error());
  {
    // Reached only after a successful write, so a failed write leaves the earlier list in place.
    // The lock ends with this block, before any call to the host.
    std::lock_guard lock(s.engine->smoke_mutex);
    s.engine->smoke_failures = failed_report_parts(*report);
  }
  // The report is already written and its failures kept; holding only skips the close, so the main
  // window stays open.
  if (has_switch("--smoke-hold")) return nullptr;
  if (!s.host->window_exists("main")) return fail(texts::main_missing);
  if (auto closed = s.host->request_close("main"); !closed) return std::unexpected(closed.error());
  return nullptr;
}

CommandResult smoke_mode(Services& s, const Call&) { return s.engine->self_test(); }

CommandResult smoke_page(Services& s, const Call&) {
  return smoke_page_for(process_arguments(), s.engine->self_test());
}

CommandResult smoke_viewer(Services& s, const Call& call) {
  Args args(call);
  auto kind = args.text("kind");
  if (!kind) return std::unexpected(kind.error());
  auto close = args.boolean("close");
  if (!close) return std::unexpected(close.error());
  if (!s.engine->self_test()) return fail(texts::test_off);
  std::string label;
  if (*kind == "merge") label = "viewer-merge";
  else if (*kind == "points") label = "viewer-points";
  else return fail(texts::unknown_tool);
  // A window that is already gone is not an error: the call just reports its state.
  if (*close && s.host->window_exists(label))
    if (auto closed = s.host->request_close(label); !closed) return std::unexpected(closed.error());
  return tool_status(s, label, "window_count");
}

CommandResult smoke_journal(Services& s, const Call& call) {
  auto action = Args(call).text("action");
  if (!action) return std::unexpected(action.error());
  if (!s.engine->self_test()) return fail(texts::test_off);
  // The made-up entry goes out as an ordinary "engine:event" with no window label, so it is not
  // aimed at the journal alone.
  if (*action == "emit") {
    nlohmann::json entry = {{"id", 1000000000}, {"text", texts::smoke_journal_text}, {"time", "2026-10-12T12:00:00Z"}};
    nlohmann::json payload = {{"entries", nlohmann::json::array({entry})}, {"kind", "logs"}};
    if (auto sent = s.host->emit("engine:event", payload); !sent) return std::unexpected(sent.error());
  } else if (*action == "close") {
    if (s.host->window_exists("journal"))
      if (auto closed = s.host->request_close("journal"); !closed) return std::unexpected(closed.error());
  } else if (*action != "status") {
    return fail(texts::unknown_test_action);
  }
  // Read after the action. The window-event handler may refuse a close, so the count can still
  // include the window.
  return tool_status(s, "journal", "journal_count");
}

CommandResult smoke_follow_window(Services& s, const Call& call) {
  Args args(call);
  auto close = args.boolean("close");
  if (!close) return std::unexpected(close.error());
  auto id = args.optional_text("id");
  if (!id) return std::unexpected(id.error());
  if (!s.engine->self_test()) return fail(texts::test_off);
  // A missing id, or any id but "follow-alerts", means the last-follow overlay.
  std::string label = (*id && **id == "follow-alerts") ? "overlay-follow-alerts" : "overlay-last-follow";
  if (*close && s.host->window_exists(label))
    if (auto closed = s.host->request_close(label); !closed) return std::unexpected(closed.error());
  return nlohmann::json{{"main_alive", s.host->window_exists("main")}, {"window_count", s.host->window_count(label)}};
}

}  // namespace brindle
