/*
 * Cuts a byte stream into lines, gathering a frame across as many reads as it needs. Bytes from
 * start_ to end_ are read but not yet consumed, and they carry over to the next call.
 */
#include "ipc/frames.h"

#include <cstring>

#include "platform/process.h"

namespace brindle::ipc {

ReadSome fd_reader(int fd) {
  return [fd](char* data, std::size_t size) { return platform::read_some(fd, data, size); };
}

namespace {
// Capacity kept for the next frame; a larger buffer is given back.
constexpr std::size_t kKeptFrameCapacity = 4u << 20;
}  // namespace

std::expected<std::optional<std::string_view>, FrameError> FrameReader::read_frame() {
  // clear() keeps the capacity, so only a swap with an empty string really frees the memory.
  if (frame_.capacity() > kKeptFrameCapacity) std::string().swap(frame_);
  frame_.clear();
  std::string& frame = frame_;
  for (;;) {
    if (start_ == end_) {
      auto got = read_(buffer_.data(), buffer_.size());
      if (!got) return std::unexpected(FrameError{FrameErrorKind::Read, got.error().message()});
      start_ = 0;
      end_ = *got;
      if (end_ == 0) {
        if (frame.empty()) return std::nullopt;
        return std::unexpected(FrameError{FrameErrorKind::Truncated, "truncated frame"});
      }
    }
    const char* begin = buffer_.data() + start_;
    const std::size_t unread = end_ - start_;
    const void* feed = std::memchr(begin, '\n', unread);
    if (feed) {
      const auto i = static_cast<std::size_t>(static_cast<const char*>(feed) - begin);
      if (frame.size() + i > MAX_FRAME_BYTES)
        return std::unexpected(FrameError{FrameErrorKind::TooLarge, "frame too large"});
      frame.append(begin, i);
      // Steps over the line feed too: with "ab\ncd" buffered, i is 2, "ab" is returned and start_
      // becomes 3, leaving "cd" to begin the next frame.
      start_ += i + 1;
      return std::string_view(frame);
    }
    if (frame.size() + unread > MAX_FRAME_BYTES)
      return std::unexpected(FrameError{FrameErrorKind::TooLarge, "frame too large"});
    frame.append(begin, unread);
    start_ = end_;
  }
}

}  // namespace brindle::ipc
