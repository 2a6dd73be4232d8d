/*
 * Holds each JSON line to kMaxFrameBytes, newline not counted, by swapping a larger message for a
 * short replacement, then writes it out in full.
 */
#include "outbox.h"

#include <cerrno>
#include <unistd.h>

#include "protocol.h"
#include "texts.h"

namespace vey {

bool Outbox::send(const json& message) {
  std::string line = dump_json(message);
  if (line.size() > kMaxFrameBytes) {
    const json* kind = member(message, "kind");
    const json* id = member(message, "id");
    if (kind && *kind == "reply" && id && as_unsigned(*id)) {
      line = dump_json(reply_error(*as_unsigned(*id), {"REPLY_TOO_LARGE", std::string(texts::kErrReplyTooLarge)}));
    } else {
      line = dump_json(too_large_diagnostic());
    }
  }
  line.push_back('\n');
  std::lock_guard lock(mutex_);
  return write_line(line);
}

// The caller must hold mutex_. A write may take only part of the line, so the loop resumes where
// it stopped; an error other than EINTR sets broken_ for good.
bool Outbox::write_line(const std::string& line) {
  if (broken_) return false;
  const char* at = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    const ssize_t written = ::write(fd_, at, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      broken_ = true;
      return false;
    }
    at += written;
    left -= static_cast<std::size_t>(written);
  }
  return true;
}

}  // namespace vey
