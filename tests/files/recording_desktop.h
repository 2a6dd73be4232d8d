#pragma once
// A desktop that keeps every dialog whole (titles are empty in these
// commands, so the filters and default names are what tell them apart),
// answers from a script and can refuse to open things.
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop.h"

namespace brindle::testing {

class RecordingDesktop final : public Desktop {
 public:
  std::vector<SaveDialog> saves;
  std::vector<OpenDialog> opens;
  std::vector<std::string> clipboard;
  std::vector<std::string> opened;
  std::vector<DialogChoice> answers;  // popped front; none left = cancel
  bool open_fails = false;

  std::expected<void, std::string> write_clipboard(const std::string& text) override {
    clipboard.push_back(text);
    return {};
  }
  std::expected<void, std::string> open_uri(const std::string& uri) override {
    opened.push_back(uri);
    if (open_fails) return std::unexpected(std::string("no handler"));
    return {};
  }
  DialogChoice save_file(const SaveDialog& dialog) override {
    saves.push_back(dialog);
    return next();
  }
  DialogChoice open_file(const OpenDialog& dialog) override {
    opens.push_back(dialog);
    return next();
  }

  void reset() {
    saves.clear();
    opens.clear();
    clipboard.clear();
    opened.clear();
    answers.clear();
    open_fails = false;
  }
  std::size_t dialog_count() const { return saves.size() + opens.size(); }
  bool untouched() const { return dialog_count() == 0 && clipboard.empty() && opened.empty(); }

 private:
  DialogChoice next() {
    if (answers.empty()) return std::nullopt;
    auto a = answers.front();
    answers.erase(answers.begin());
    return a;
  }
};

}  // namespace brindle::testing
