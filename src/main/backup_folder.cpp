#include "main/backup_folder.h"
#include "main/command_failure.h"

#include <sys/stat.h>

#include "main/command_texts.h"
#include "main/switches.h"

namespace brindle {

namespace fs = std::filesystem;

namespace {

// Component-wise: "/a/viewer-merges-old" is not inside "/a/viewer-merges".
bool is_within(const fs::path& candidate, const fs::path& base) {
  auto c = candidate.begin();
  for (auto b = base.begin(); b != base.end(); ++b, ++c) {
    if (b->empty()) continue;  // a trailing separator adds an empty element
    if (c == candidate.end() || *c != *b) return false;
  }
  return true;
}

}  // namespace

std::optional<fs::path> backup_root(const Engine& engine, const char* home) {
  if (engine.self_test()) return fs::path(derived_path(*engine.smoke_report, "profile"));
  if (!home || *home != '/') return std::nullopt;
  return fs::path(home) / ".tiktoklive_app";
}

std::expected<fs::path, std::string> check_backup_folder(std::string_view folder, const fs::path& root) {
  std::error_code ec;
  const fs::path permitted = fs::canonical(root / "viewer-merges", ec);
  if (ec) return fail(texts::backup_root_unavailable);

  // The system calls stop at a NUL, so such a name would be checked as a
  // different, shorter path than the one written.
  if (folder.empty() || folder.find('\0') != std::string_view::npos) return fail(texts::backup_folder_invalid);
  const fs::path resolved = fs::canonical(fs::path(folder), ec);
  if (ec) return fail(texts::backup_folder_invalid);

  // Links are already resolved, so stat sees the folder itself.
  struct stat info{};
  if (::stat(resolved.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || !is_within(resolved, permitted))
    return fail(texts::backup_folder_forbidden);
  return resolved;
}

std::string file_uri(const fs::path& absolute) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "file://";
  for (unsigned char c : absolute.native()) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_' || c == '~' || c == '/';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

}  // namespace brindle
