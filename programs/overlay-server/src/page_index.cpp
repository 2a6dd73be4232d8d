/*
 * Builds the list of servable files by walking the allowed top folders, then answers lookups from
 * that list. Each entry passes the name, file kind and content type checks before it is stored
 * under its path relative to the root. Lookups read memory only, so a file added later is not
 * found until another scan.
 */
#include "page_index.h"

#include <system_error>

#include "content_types.h"
#include "overlays.h"

namespace overlay_server {
namespace fs = std::filesystem;

namespace {

// What the front-end build leaves out of dist/ is never served either, even
// when the server is pointed at the page sources.
bool development_only(std::string_view name, bool directory) {
  // Only the exact folder name counts; a file named "test" goes on to the other checks.
  if (directory) return name == "test";
  if (name == "README.md") return true;
  for (std::string_view suffix : {".test.js", ".test.mjs", ".test.cjs", ".test.ts"}) {
    if (name.ends_with(suffix)) return true;
  }
  return false;
}

}  // namespace

std::expected<PageIndex, std::string> PageIndex::scan(const fs::path& root) {
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return std::unexpected("not a folder: " + root.string());
  PageIndex index;
  for (std::string_view top : served_page_roots()) {
    const fs::path folder = root / top;
    // symlink_status does not follow links, so a top folder that is a link is skipped, as is one
    // that does not exist. The root itself may be a link.
    if (!fs::is_directory(fs::symlink_status(folder, ec))) continue;
    fs::recursive_directory_iterator it(folder, fs::directory_options::none, ec);
    if (ec) return std::unexpected("cannot read " + folder.string() + ": " + ec.message());
    for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (ec) return std::unexpected("cannot read " + folder.string() + ": " + ec.message());
      const fs::path& path = it->path();
      const std::string name = path.filename().string();
      const auto status = it->symlink_status(ec);
      if (ec) continue;
      const bool directory = fs::is_directory(status);
      if (name.starts_with('.') || development_only(name, directory)) {
        // Skipping the entry alone would still let the walk enter the folder and list files whose
        // own names pass.
        if (directory) it.disable_recursion_pending();
        continue;
      }
      if (!fs::is_regular_file(status)) continue;
      const auto type = content_type_for(name);
      if (!type) continue;
      // With root "dist", the file "dist/cards/app.js" gets the key "cards/app.js", with forward
      // slashes on every platform.
      std::string key = path.lexically_relative(root).generic_string();
      index.files_.emplace(std::move(key), PageFile{path, *type});
    }
  }
  return index;
}

std::optional<PageFile> PageIndex::find(std::string_view key) const {
  // The map's transparent comparison takes the view directly, without building a string.
  const auto it = files_.find(key);
  if (it == files_.end()) return std::nullopt;
  return it->second;
}

}  // namespace overlay_server
