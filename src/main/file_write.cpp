#include "main/file_write.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>

namespace brindle {

std::string os_error_text(int err) {
  return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

namespace {

std::expected<void, int> write_all(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

// The permissions a newly created file gets: 0644 less the process's umask,
// read from /proc because umask() cannot be read without being changed.
mode_t new_file_mode() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Umask:", 0) == 0) return 0644 & ~static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
  }
  return 0644 & ~static_cast<mode_t>(022);
}

// The old way, kept for a file the user may write but whose folder is not
// theirs: nothing can be created beside it, so it is rewritten in place.
std::expected<void, std::string> write_in_place(const std::string& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) return std::unexpected(os_error_text(errno));
  if (auto written = write_all(fd, bytes); !written) {
    ::close(fd);
    return std::unexpected(os_error_text(written.error()));
  }
  if (::close(fd) != 0) return std::unexpected(os_error_text(errno));
  return {};
}

}  // namespace

std::expected<void, std::string> write_file_bytes(const std::string& path, std::string_view bytes) {
  // A name with a NUL would be cut short by the system call and land elsewhere.
  if (path.find('\0') != std::string::npos) return std::unexpected(os_error_text(EINVAL));

  // A link keeps leading where it did: the file it names is the one replaced.
  std::string target = path;
  struct stat existing {};
  bool exists = false;
  if (::lstat(path.c_str(), &existing) == 0) {
    if (S_ISLNK(existing.st_mode)) {
      std::unique_ptr<char, decltype(&::free)> resolved(::realpath(path.c_str(), nullptr), &::free);
      if (resolved) target = resolved.get();
    }
    exists = ::stat(target.c_str(), &existing) == 0;
  }
  if (exists) {
    if (S_ISDIR(existing.st_mode)) return std::unexpected(os_error_text(EISDIR));
    // Only regular files are replaced by a rename; anything else is written as before.
    if (!S_ISREG(existing.st_mode)) return write_in_place(target, bytes);
    // A file the user may not write is not replaced behind their back.
    if (::access(target.c_str(), W_OK) != 0) return std::unexpected(os_error_text(errno));
  }

  // The bytes go to a new file beside the target, which replaces it only once
  // every byte is on disk: a failed write leaves the earlier file whole.
  const auto slash = target.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string(".") : target.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  std::string temporary = folder + (slash == std::string::npos ? "/" : "") + "." + name + ".XXXXXX";
  int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    if (exists && (err == EACCES || err == EPERM)) return write_in_place(target, bytes);
    return std::unexpected(os_error_text(err));
  }
  auto fail = [&](int err) -> std::expected<void, std::string> {
    ::close(fd);
    ::unlink(temporary.c_str());
    return std::unexpected(os_error_text(err));
  };
  if (::fchmod(fd, exists ? (existing.st_mode & 07777) : new_file_mode()) != 0) return fail(errno);
  if (auto written = write_all(fd, bytes); !written) return fail(written.error());
  if (::fsync(fd) != 0) return fail(errno);
  // A full disk may only show at close: that is still a failed write.
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(temporary.c_str());
    return std::unexpected(os_error_text(err));
  }
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    int err = errno;
    ::unlink(temporary.c_str());
    return std::unexpected(os_error_text(err));
  }
  return {};
}

}  // namespace brindle
