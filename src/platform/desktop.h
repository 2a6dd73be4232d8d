#pragma once
// Desktop services the commands hand work to: clipboard, opening a link or a
// folder in the user's default application, native file dialogs. The GTK host
// implements them; tests record the calls.
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace brindle {

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot; matched in either letter case
};

// `french`: the page's language was "fr"; the dialog's own buttons follow it
// like the filter names do.
struct SaveDialog {
  std::string title;
  std::string default_name;
  std::vector<FileFilter> filters;
  bool french = false;
};

struct OpenDialog {
  std::string title;
  std::vector<FileFilter> filters;
  bool french = false;
};

// What the user chose in a file dialog: a local path, nothing (cancelled), or
// the dialog service's reason the choice cannot be used (a network location
// without a local path), a sentence for the user.
using DialogChoice = std::expected<std::optional<std::string>, std::string>;

class Desktop {
 public:
  virtual ~Desktop() = default;
  virtual std::expected<void, std::string> write_clipboard(const std::string& text) = 0;
  // Opens a URL or a folder with the default application, never through a shell.
  virtual std::expected<void, std::string> open_uri(const std::string& uri) = 0;
  // Blocks the calling (worker) thread until the user answers.
  virtual DialogChoice save_file(const SaveDialog& dialog) = 0;
  virtual DialogChoice open_file(const OpenDialog& dialog) = 0;
};

}  // namespace brindle
