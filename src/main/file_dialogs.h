#pragma once
// The native dialogs of the log export and the interaction files. Only the
// page language "fr" (exactly) gives the French filter names.
#include <optional>
#include <string>
#include <string_view>

#include "platform/desktop.h"

namespace brindle {

bool is_french(const std::optional<std::string>& language);

SaveDialog log_save_dialog(bool french);

enum class InteractionFile { Sound, Import, Export };

// "sound", "import" or "export", exactly; anything else is not a file action.
std::optional<InteractionFile> interaction_file_action(std::string_view action);
std::string_view interaction_operation(InteractionFile action);

// Sound and import pick an existing file; export asks where to save.
OpenDialog interaction_open_dialog(InteractionFile action, bool french);
SaveDialog interaction_save_dialog(bool french);

}  // namespace brindle
