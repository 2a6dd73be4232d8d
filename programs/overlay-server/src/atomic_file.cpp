/*
 * Creates private folders, replaces files whole and reads them back under a size limit. A write
 * goes to a temporary sibling first, and the target's name changes hands only after that content
 * is flushed, so a failure before the rename leaves the old file as it was. Failures of the two
 * writing functions come back as text naming the path concerned, while a failed read gives just an
 * empty optional.
 */
#include "atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

namespace overlay_server {
namespace fs = std::filesystem;

namespace {

// Reads errno, so callers build the text before close() or unlink(), either of which may overwrite
// it.
std::string errno_text(std::string_view what, const fs::path& path) {
  return std::string(what) + " " + path.string() + ": " + std::strerror(errno);
}

}  // namespace

std::expected<void, std::string> make_private_dir(const fs::path& dir) {
  // Only folders made here are restricted: an existing folder given on the
  // command line (even /tmp, by mistake) keeps its permissions.
  fs::path built;
  for (const auto& part : dir) {
    built /= part;
    std::error_code ec;
    // The link itself is tested, not its target, so a dangling link counts as existing here and is
    // turned down by the is_directory() check after the loop.
    if (fs::exists(fs::symlink_status(built, ec))) continue;
    if (!fs::create_directory(built, ec) && ec) return std::unexpected("cannot create " + built.string() + ": " + ec.message());
    fs::permissions(built, fs::perms::owner_all, fs::perm_options::replace, ec);
    if (ec) return std::unexpected("cannot protect " + built.string() + ": " + ec.message());
  }
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return std::unexpected(dir.string() + " is not a folder");
  return {};
}

std::expected<void, std::string> write_file_atomic(const fs::path& path, std::string_view content) {
  static std::atomic<unsigned> counter{0};
  // A sibling stays on the target's file system, which rename() requires. The process id and
  // counter keep concurrent writers, in other processes or threads, off each other's temporary
  // file.
  const fs::path temp = path.string() + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(errno_text("cannot create", temp));
  std::size_t written = 0;
  // write() may take less than asked: if 4 of 10 bytes go out, the next turn sends 6 from offset
  // 4. Empty content skips the loop and yields an empty file.
  while (written < content.size()) {
    const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      auto error = errno_text("cannot write", temp);
      ::close(fd);
      ::unlink(temp.c_str());
      return std::unexpected(error);
    }
    written += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    auto error = errno_text("cannot flush", temp);
    ::unlink(temp.c_str());
    return std::unexpected(error);
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    auto error = errno_text("cannot replace", path);
    ::unlink(temp.c_str());
    return std::unexpected(error);
  }
  // The rename itself is durable only once the folder is flushed.
  const int dir = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

std::optional<std::string> read_file(const fs::path& path, std::size_t max_bytes) {
  std::error_code ec;
  const auto status = fs::symlink_status(path, ec);
  // The status is that of the path itself, so a symbolic link is refused along with folders and
  // devices.
  if (ec || !fs::is_regular_file(status)) return std::nullopt;
  const auto size = fs::file_size(path, ec);
  if (ec || size > max_bytes) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string content(static_cast<std::size_t>(size), '\0');
  in.read(content.data(), static_cast<std::streamsize>(content.size()));
  // A file that shrank after its size was taken gives a short read, reported as nothing rather
  // than as partial content.
  if (static_cast<std::size_t>(in.gcount()) != content.size()) return std::nullopt;
  return content;
}

}  // namespace overlay_server
