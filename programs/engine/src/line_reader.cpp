/*
 * Splits a descriptor's byte stream into lines, keeping bytes read past the returned line in the
 * buffer for the next call, with start_ marking where they begin.
 */
#include "line_reader.h"

#include <cerrno>
#include <unistd.h>

namespace vey {

std::optional<LineReader::Line> LineReader::next() {
  Line line;
  std::size_t scanned = start_;
  for (;;) {
    const std::size_t newline = buffer_.find('\n', scanned);
    if (newline != std::string::npos) {
      // A whole oversized line can arrive with its line feed in one read, so the length is checked
      // here too.
      if (newline - start_ > max_line_) line.too_long = true;
      if (!line.too_long) line.text.assign(buffer_, start_, newline - start_);
      start_ = newline + 1;
      return line;
    }
    if (buffer_.size() - start_ > max_line_) {
      // Too long: forget what we hold and skip to the next line feed.
      line.too_long = true;
      buffer_.clear();
      start_ = 0;
    }
    if (eof_) {
      if (buffer_.size() == start_ && !line.too_long) return std::nullopt;
      if (!line.too_long) line.text.assign(buffer_, start_, std::string::npos);
      buffer_.clear();
      start_ = 0;
      return line;
    }
    // Compact before reading more.
    if (start_ > 0) {
      buffer_.erase(0, start_);
      start_ = 0;
    }
    // The bytes already held contain no line feed, so the next search starts after them.
    scanned = buffer_.size();
    char chunk[65536];
    const ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      eof_ = true;
      continue;
    }
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
}

}  // namespace vey
