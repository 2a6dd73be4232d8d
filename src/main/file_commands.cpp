/*
 * Carries out the two commands that join a native dialog to the engine. The log export fetches a
 * snapshot from the engine first, then asks for a name and writes the file here; the interaction
 * command asks for a path first and hands only that path to the engine. Arguments and the calling
 * window are checked before either step. A cancelled dialog is a success whose value is null.
 */
#include "main/file_commands.h"
#include "main/command_failure.h"

#include "ipc/errors.h"
#include "main/command_texts.h"
#include "main/engine_road.h"
#include "main/file_write.h"
#include "main/switches.h"
#include "main/log_text.h"
#include "main/utf8_text.h"
#include "windows/permissions.h"

namespace brindle {

namespace {

// The self-test import reads the fixture beside the report instead of asking.
std::optional<std::string> self_test_import_path(const Engine& engine) {
  // Must come first, because smoke_report is dereferenced below.
  if (!engine.self_test()) return std::nullopt;
  const ArgList args = process_arguments();
  const bool tikfinity = has_switch_in(args, "--smoke-tikfinity");
  // With both switches present the TikFinity fixture wins; with neither, the dialog is shown as
  // usual.
  if (!tikfinity && !has_switch_in(args, "--smoke-profile-import")) return std::nullopt;
  return derived_path(*engine.smoke_report, tikfinity ? "import.tfc" : "import.json");
}

}  // namespace

CommandResult save_log_export(Desktop& desktop, bool french, const std::string& text) {
  // The chosen name is kept as it is: no extension is added.
  auto chosen = desktop.save_file(log_save_dialog(french));
  // The result has two layers: the outer one fails when the dialog does, the inner one is empty
  // when the user cancels.
  if (!chosen) return std::unexpected(chosen.error());
  if (!*chosen) return nullptr;
  const std::string& path = **chosen;
  if (auto written = write_file_bytes(path, text); !written) return std::unexpected(written.error());
  // Only the answer is converted, as JSON text must be UTF-8; the file was written under its exact
  // bytes.
  return utf8_lossy(path);
}

DialogChoice pick_interaction_file(Desktop& desktop, InteractionFile action, bool french) {
  if (action == InteractionFile::Export) return desktop.save_file(interaction_save_dialog(french));
  return desktop.open_file(interaction_open_dialog(action, french));
}

CommandResult export_logs(Services& s, const Call& call) {
  auto language = Args(call).optional_text("language");
  if (!language) return std::unexpected(language.error());
  if (auto ok = authorize_window(call.label, "export_logs", ""); !ok) return std::unexpected(ok.error());

  // Fetched before the dialog, so nobody picks a name for logs that cannot be had. The saved text
  // dates from this moment, not from the moment the name is confirmed.
  auto snapshot = ask_engine(s, "snapshot", nlohmann::json::object());
  if (!snapshot) return std::unexpected(snapshot.error());
  if (!snapshot->is_object()) return fail(texts::logs_unavailable);
  auto logs = snapshot->find("logs");
  if (logs == snapshot->end() || !logs->is_array()) return fail(texts::logs_unavailable);

  return save_log_export(*s.desktop, is_french(*language), log_text(*logs));
}

CommandResult interaction_file(Services& s, const Call& call) {
  Args args(call);
  auto action = args.text("action");
  if (!action) return std::unexpected(action.error());
  auto language = args.optional_text("language");
  if (!language) return std::unexpected(language.error());
  // Checked before the action's name, so another window gets the forbidden error even for an
  // unknown action.
  if (call.label != "main") return std::unexpected(ipc::forbidden_error());
  auto kind = interaction_file_action(*action);
  if (!kind) return fail(texts::unknown_file_command);

  // Stays empty except for a self-test import, and an empty path is what brings up the dialog.
  std::optional<std::string> path;
  if (*kind == InteractionFile::Import) path = self_test_import_path(*s.engine);
  if (!path) {
    auto chosen = pick_interaction_file(*s.desktop, *kind, is_french(*language));
    if (!chosen) return std::unexpected(chosen.error());
    if (!*chosen) return nullptr;
    path = std::move(*chosen);
  }
  // Converting would hand the engine the name of another file.
  if (!is_valid_utf8(*path)) return fail(texts::path_not_utf8);
  // The engine's answer, success or failure, becomes the command's answer unchanged.
  return ask_engine(s, std::string(interaction_operation(*kind)), nlohmann::json{{"path", *path}});
}

}  // namespace brindle
