#pragma once
// The files this server may send from the pages folder, listed once at start.
// A request is answered only by looking its key up here, never by joining
// request text to a file-system path.
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace overlay_server {

struct PageFile {
  std::filesystem::path path;
  std::string_view content_type;
};

class PageIndex {
 public:
  // Walks the overlay folders of `root` (see served_page_roots). Symbolic
  // links, hidden names, test files and notes, and files of unknown type are
  // left out.
  static std::expected<PageIndex, std::string> scan(const std::filesystem::path& root);

  // `key` is a path relative to the pages folder, for example
  // "follows/follow-alerts/app.js".
  std::optional<PageFile> find(std::string_view key) const;

  std::size_t size() const { return files_.size(); }

 private:
  std::map<std::string, PageFile, std::less<>> files_;
};

}  // namespace overlay_server
