/*
 * Sends each line and its newline through writev, resuming after partial writes until both are
 * out. The first failure other than EINTR clears healthy_, and later lines are dropped.
 */
#include "stdout_writer.h"

#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>

namespace simserver {

void FdLineOutput::write_line(std::string_view line) {
  if (!healthy_) return;
  static const char newline = '\n';
  iovec parts[2] = {{const_cast<char*>(line.data()), line.size()}, {const_cast<char*>(&newline), 1}};
  iovec* next = parts;
  int count = 2;
  while (count > 0) {
    const auto written = ::writev(fd_, next, count);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      healthy_ = false;
      return;
    }
    auto left = static_cast<std::size_t>(written);
    // Skips the parts written whole. For an 11-byte line, 12 bytes finish both parts, while 5
    // leave the last 6 bytes and the newline.
    while (count > 0 && left >= next->iov_len) {
      left -= next->iov_len;
      ++next;
      --count;
    }
    if (count > 0) {
      next->iov_base = static_cast<char*>(next->iov_base) + left;
      next->iov_len -= left;
    }
  }
}

}  // namespace simserver
