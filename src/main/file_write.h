#pragma once
// Whole-file writes for the files the user chose, with the operating system's
// own description of a failure ("No such file or directory (os error 2)").
#include <expected>
#include <string>
#include <string_view>

namespace brindle {

std::string os_error_text(int err);

// Creates or replaces the file with every byte, or reports why not. A
// replaced file is swapped whole for a new one written beside it, so a failed
// write leaves it as it was; a link is followed to the file it names.
std::expected<void, std::string> write_file_bytes(const std::string& path, std::string_view bytes);

}  // namespace brindle
