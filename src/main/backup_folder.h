#pragma once
// The viewer-merge backups the engine names are opened in the file manager
// only once they are known to lie inside the studio's own backup folder.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "main/state.h"

namespace brindle {

// The studio's data root: ".tiktoklive_app" in the user's home folder, or in
// self-test mode the report path with the extension "profile". nullopt when
// the home folder is unknown (unset, empty or relative).
std::optional<std::filesystem::path> backup_root(const Engine& engine, const char* home);

// The canonical form of `folder` when it is an existing directory at or below
// root/viewer-merges (whole components compared, links resolved), or the
// sentence telling why not.
std::expected<std::filesystem::path, std::string> check_backup_folder(std::string_view folder,
                                                                      const std::filesystem::path& root);

// "file://" followed by the absolute path, every byte outside the unreserved
// set and "/" percent-encoded.
std::string file_uri(const std::filesystem::path& absolute);

}  // namespace brindle
