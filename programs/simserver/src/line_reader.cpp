/*
 * Cuts a descriptor's bytes into lines, carrying an unfinished line over from one read to the
 * next.
 */
#include "line_reader.h"

#include <unistd.h>

#include <cerrno>
#include <vector>

namespace simserver {

void LineSplitter::feed(std::string_view bytes, const std::function<void(std::string&&)>& on_line) {
  while (!bytes.empty()) {
    const auto newline = bytes.find('\n');
    const auto chunk = bytes.substr(0, newline);
    if (!skipping_) {
      // Checked before appending, so pending_ stays within max_line_; an overlong line gives its
      // memory back and is dropped up to its newline.
      if (pending_.size() + chunk.size() > max_line_) {
        pending_.clear();
        pending_.shrink_to_fit();
        skipping_ = true;
      } else {
        pending_.append(chunk);
      }
    }
    if (newline == std::string_view::npos) return;
    if (!skipping_) on_line(std::move(pending_));
    // The callback may or may not have moved the text out, so the buffer is emptied either way.
    pending_.clear();
    skipping_ = false;
    bytes.remove_prefix(newline + 1);
  }
}

void read_lines(int fd, const std::function<void(std::string&&)>& on_line) {
  LineSplitter splitter;
  std::vector<char> buffer(64 * 1024);
  while (true) {
    const auto got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    // Bytes after the last newline are not handed over.
    if (got <= 0) return;
    splitter.feed(std::string_view(buffer.data(), static_cast<std::size_t>(got)), on_line);
  }
}

}  // namespace simserver
