#pragma once
// Whole-file writes that a crash never leaves half done: the new content is
// written beside the file, flushed, and renamed over it.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace overlay_server {

// Creates the folder and any missing parents, each readable by this user
// only; folders that already exist are left as they are.
std::expected<void, std::string> make_private_dir(const std::filesystem::path& dir);

// Writes `content` to `path` (mode 0600) atomically.
std::expected<void, std::string> write_file_atomic(const std::filesystem::path& path, std::string_view content);

// The whole file, or nothing when it is missing, unreadable or larger than
// `max_bytes`.
std::optional<std::string> read_file(const std::filesystem::path& path, std::size_t max_bytes);

}  // namespace overlay_server
