#pragma once
// Saving the session log and picking interaction files through native dialogs.
#include <optional>
#include <string>

#include "main/call.h"
#include "main/file_dialogs.h"
#include "main/services.h"

namespace brindle {

CommandResult export_logs(Services& s, const Call& call);
CommandResult interaction_file(Services& s, const Call& call);

// Blocking: shows the log dialog and writes `text`. The saved path (shown
// with U+FFFD for bytes that are not UTF-8), null when cancelled, or the
// dialog's or the system's reason the file was not written.
CommandResult save_log_export(Desktop& desktop, bool french, const std::string& text);

// Blocking: shows the dialog of the action.
DialogChoice pick_interaction_file(Desktop& desktop, InteractionFile action, bool french);

}  // namespace brindle
