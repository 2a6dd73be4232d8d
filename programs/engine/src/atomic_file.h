#pragma once
// State files in the config folder. A write goes to a temporary file that is
// flushed to disk and then renamed over the old one, so a crash leaves either
// the old or the new content, never a torn file. Links are never followed:
// a state file is the engine's own file in its own folder.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "json_util.h"

namespace vey {

std::expected<void, std::string> write_file_atomic(const std::filesystem::path& path, std::string_view content);

struct LoadedFile {
  std::optional<json> value;  // the parsed content
  bool corrupt = false;       // the file existed but was not usable JSON; it was moved aside
  bool link = false;          // a link stood in its place; it was moved aside, not followed
};

// Moves a link that stands where a state file should be to "<name>.link"
// (removed when it cannot be moved). True when there was one.
bool set_aside_link(const std::filesystem::path& path);

// Reads a JSON state file of at most max_bytes. An unreadable file is renamed
// to "<name>.corrupt" so the defaults we fall back to never overwrite it; a
// link in its place is set aside.
LoadedFile load_json_file(const std::filesystem::path& path, std::size_t max_bytes = 64u << 20);

}  // namespace vey
