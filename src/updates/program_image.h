#pragma once
// The running program on disk, as the Linux installer sees it. A release
// package is the new `brindle` executable: it replaces the running one in
// place, and the studio starts again from it once the old process has ended.
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "main/switches.h"

namespace brindle::updates {

struct ProgramImage {
  // The executable of this process, resolved; nullopt when it cannot be told.
  std::function<std::optional<std::string>()> path;
  std::function<bool(const std::string& folder)> folder_writable;
  // Writes `package` beside `path` and renames it over `path`, atomically.
  std::function<std::expected<void, std::string>(const std::string& path, std::string_view package)> replace;
  // Starts `path` with `args` (program name first) as soon as this process has ended.
  std::function<std::expected<void, std::string>(const std::string& path, const ArgList& args)> start_after_exit;
};

ProgramImage real_program_image();

// Why the studio cannot replace itself there, or nullopt when it can: a
// package manager owns system folders, and a folder we cannot write to cannot
// take the new file.
std::optional<std::string_view> install_refusal(const std::optional<std::string>& program_path, bool folder_writable);

std::string parent_folder(std::string_view path);

// The real steps, exposed for tests on a scratch folder.
std::optional<std::string> running_program_path();
bool folder_is_writable(const std::string& folder);
std::expected<void, std::string> replace_program_file(const std::string& path, std::string_view package);
std::expected<void, std::string> start_when_parent_ends(const std::string& path, const ArgList& args);

}  // namespace brindle::updates
