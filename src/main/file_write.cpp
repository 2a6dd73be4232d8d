#include "main/file_write.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace brindle {

std::string os_error_text(int err) {
  return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

std::expected<void, std::string> write_file_bytes(const std::string& path, std::string_view bytes) {
  // A name with a NUL would be cut short by the system call and land elsewhere.
  if (path.find('\0') != std::string::npos) return std::unexpected(os_error_text(EINVAL));
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(os_error_text(errno));
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return std::unexpected(os_error_text(err));
    }
    done += static_cast<std::size_t>(n);
  }
  // A full disk may only show at close: that is still a failed write.
  if (::close(fd) != 0) return std::unexpected(os_error_text(errno));
  return {};
}

}  // namespace brindle
