/*
 * Replaces a file whole by way of a sibling temporary, and reads JSON back under a size limit. The
 * reader first moves a link out of the way through set_aside_link, then opens with O_NOFOLLOW, so
 * a link that appears between the two steps is not followed either. Write errors carry just the
 * file name, not its folder. The temporary's name is derived from the target alone, so two writes
 * to one path must not overlap.
 */
#include "atomic_file.h"

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace vey {

namespace fs = std::filesystem;

namespace {
// A single write may take only part of the content, so the loop goes on from where it stopped; a
// signal merely repeats the call.
bool write_all(int fd, std::string_view content) {
  const char* at = content.data();
  std::size_t left = content.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, at, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    at += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}
}  // namespace

bool set_aside_link(const fs::path& path) {
  // lstat describes the link itself where stat would describe its target, and rename likewise
  // moves the link alone.
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return false;
  if (::rename(path.c_str(), (path.string() + ".link").c_str()) != 0) ::unlink(path.c_str());
  return true;
}

std::expected<void, std::string> write_file_atomic(const fs::path& path, std::string_view content) {
  const fs::path temp = path.string() + ".tmp";
  // A temporary file left behind (or a link put there) is removed, never
  // written through: the new one is created afresh.
  ::unlink(temp.c_str());
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(path.filename().string());
  // The flush must come before the rename, or a crash could leave the new name on content that
  // never reached the disk.
  const bool ok = write_all(fd, content) && ::fsync(fd) == 0;
  if (::close(fd) != 0 || !ok) {
    ::unlink(temp.c_str());
    return std::unexpected(path.filename().string());
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    ::unlink(temp.c_str());
    return std::unexpected(path.filename().string());
  }
  // Make the rename itself durable.
  const int dir = ::open(path.parent_path().empty() ? "." : path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

// A result with every field at its default means there was no file.
LoadedFile load_json_file(const fs::path& path, std::size_t max_bytes) {
  LoadedFile out;
  if (set_aside_link(path)) {
    out.link = true;
    return out;
  }
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(path, ec))) return out;
  std::optional<json> value;
  // O_NONBLOCK keeps the open from hanging on a named pipe, which S_ISREG then turns down.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  struct stat info {};
  if (fd >= 0 && ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && static_cast<std::uint64_t>(info.st_size) <= max_bytes) {
    std::string content;
    content.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[65536];
    bool ok = true;
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ok = n == 0;
        break;
      }
      content.append(buffer, static_cast<std::size_t>(n));
      // The size is checked again because the file can grow after fstat.
      if (content.size() > max_bytes) {
        ok = false;
        break;
      }
    }
    if (ok) value = parse_json(content);
  }
  if (fd >= 0) ::close(fd);
  if (value) {
    out.value = std::move(value);
    return out;
  }
  out.corrupt = true;
  fs::rename(path, path.string() + ".corrupt", ec);
  return out;
}

}  // namespace vey
