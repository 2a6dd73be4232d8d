#pragma once
// The native dialogs of the log export and the interaction files. Only the
// page language "fr" (exactly) gives the French filter names.
#include <optional>
#include <string>
#include <string_view>

#include "platform/desktop.h"

namespace brindle {

bool is_french(const std::optional<std::string>& language);

// What the dialog service answers for a dialog that closed accepted or not,
// given the chosen item's local path (null when the item has none).
DialogChoice dialog_choice(bool accepted, const char* local_path);

struct DialogButtons {
  std::string_view accept;
  std::string_view cancel;
};
DialogButtons save_dialog_buttons(bool french);
DialogButtons open_dialog_buttons(bool french);

// Where the dialogs open: the user's Documents folder when it is an existing
// folder, else the home folder; never the program's working folder.
std::string dialog_start_folder(const char* documents, const char* home);

SaveDialog log_save_dialog(bool french);

enum class InteractionFile { Sound, Import, Export };

// "sound", "import" or "export", exactly; anything else is not a file action.
std::optional<InteractionFile> interaction_file_action(std::string_view action);
std::string_view interaction_operation(InteractionFile action);

// Sound and import pick an existing file; export asks where to save.
OpenDialog interaction_open_dialog(InteractionFile action, bool french);
SaveDialog interaction_save_dialog(bool french);

}  // namespace brindle
