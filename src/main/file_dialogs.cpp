#include "main/file_dialogs.h"

#include "main/command_texts.h"

namespace brindle {

namespace {

FileFilter filter(bool french, std::string_view fr, std::string_view en, std::vector<std::string> extensions) {
  return {std::string(french ? fr : en), std::move(extensions)};
}

}  // namespace

bool is_french(const std::optional<std::string>& language) { return language && *language == "fr"; }

SaveDialog log_save_dialog(bool french) {
  return {.title = "",
          .default_name = std::string(texts::log_default_name),
          .filters = {filter(french, texts::log_filter_fr, texts::log_filter_en, {"txt"})}};
}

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
  return "interaction_export";
}

OpenDialog interaction_open_dialog(InteractionFile action, bool french) {
  if (action == InteractionFile::Sound)
    return {.title = "", .filters = {filter(french, texts::sound_filter_fr, texts::sound_filter_en, {"wav", "mp3", "ogg"})}};
  return {.title = "", .filters = {filter(french, texts::import_filter_fr, texts::import_filter_en, {"json", "tfc"})}};
}

SaveDialog interaction_save_dialog(bool french) {
  return {.title = "",
          .default_name = std::string(texts::export_default_name),
          .filters = {filter(french, texts::export_filter_fr, texts::export_filter_en, {"json"})}};
}

}  // namespace brindle
