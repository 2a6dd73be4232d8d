#pragma once
// PNG export of gift compositions: the page's encoded image, checked for
// shape and saved unchanged where the user chooses.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "main/call.h"
#include "main/services.h"

namespace brindle {

CommandResult export_gifts_png(Services& s, const Call& call);

// Blocking: shows the save dialog unless `fixed_path` is given, insists on
// the png extension and writes the bytes. The saved path, null when the
// dialog is cancelled, or the reason nothing was written.
CommandResult save_gifts_png(Desktop& desktop, const std::optional<std::string>& fixed_path,
                             const std::string& file_name, bool french, std::span<const std::uint8_t> bytes);

}  // namespace brindle
