/*
 * Describes the native dialogs as plain values (filters, button labels, default names) and
 * translates between what the page or the dialog says and the types used by the file commands.
 * Nothing here opens a dialog. A single flag, derived from the page's language by is_french, picks
 * the French or the English wording throughout.
 */
#include "main/file_dialogs.h"

#include <filesystem>

#include "main/command_texts.h"

namespace brindle {

namespace {

FileFilter filter(bool french, std::string_view fr, std::string_view en, std::vector<std::string> extensions) {
  return {std::string(french ? fr : en), std::move(extensions)};
}

}  // namespace

// An exact match: an absent language, "FR" or "fr-FR" all give English.
bool is_french(const std::optional<std::string>& language) { return language && *language == "fr"; }

// Cancelling is tested first, so a null path is an error only when the user did accept a choice.
// The path is copied into the result.
DialogChoice dialog_choice(bool accepted, const char* local_path) {
  if (!accepted) return std::optional<std::string>{};
  if (!local_path) return std::unexpected(std::string(texts::dialog_not_local));
  return std::optional<std::string>(local_path);
}

DialogButtons save_dialog_buttons(bool french) {
  return french ? DialogButtons{texts::dialog_save_fr, texts::dialog_cancel_fr}
                : DialogButtons{texts::dialog_save_en, texts::dialog_cancel_en};
}

DialogButtons open_dialog_buttons(bool french) {
  return french ? DialogButtons{texts::dialog_open_fr, texts::dialog_cancel_fr}
                : DialogButtons{texts::dialog_open_en, texts::dialog_cancel_en};
}

// The documents folder is used only if it exists as a directory. The error_code overload keeps an
// unreadable path from throwing; it just falls through to `home`, which is returned unchecked, or
// to an empty string when that is null.
std::string dialog_start_folder(const char* documents, const char* home) {
  std::error_code ec;
  if (documents && *documents && std::filesystem::is_directory(documents, ec)) return documents;
  return home ? home : "";
}

SaveDialog log_save_dialog(bool french) {
  return {.title = "",
          .default_name = std::string(texts::log_default_name),
          .filters = {filter(french, texts::log_filter_fr, texts::log_filter_en, {"txt"})},
          .french = french};
}

// Matching is exact and case-sensitive; an unknown name gives nullopt, which interaction_file
// turns into a refusal.
std::optional<InteractionFile> interaction_file_action(std::string_view action) {
  if (action == "sound") return InteractionFile::Sound;
  if (action == "import") return InteractionFile::Import;
  if (action == "export") return InteractionFile::Export;
  return std::nullopt;
}

std::string_view interaction_operation(InteractionFile action) {
  switch (action) {
    case InteractionFile::Sound: return "interaction_sound";
    case InteractionFile::Import: return "interaction_import_preview";
    case InteractionFile::Export: return "interaction_export";
  }
  // Reached only by a value outside the enumerators, so that every path returns something.
  return "interaction_export";
}

// Everything but Sound gets the import filter, Export included, so callers must send Export to
// interaction_save_dialog, as pick_interaction_file does.
OpenDialog interaction_open_dialog(InteractionFile action, bool french) {
  if (action == InteractionFile::Sound)
    return {.title = "",
            .filters = {filter(french, texts::sound_filter_fr, texts::sound_filter_en, {"wav", "mp3", "ogg"})},
            .french = french};
  return {.title = "",
          .filters = {filter(french, texts::import_filter_fr, texts::import_filter_en, {"json", "tfc"})},
          .french = french};
}

SaveDialog interaction_save_dialog(bool french) {
  return {.title = "",
          .default_name = std::string(texts::export_default_name),
          .filters = {filter(french, texts::export_filter_fr, texts::export_filter_en, {"json"})},
          .french = french};
}

}  // namespace brindle
