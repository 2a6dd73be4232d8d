#pragma once
// The one writer of our standard output: one compact JSON object per line,
// written whole under a lock so lines from different threads never mix.
#include <atomic>
#include <mutex>
#include <string>

#include "json_util.h"

namespace vey {

class Outbox {
 public:
  explicit Outbox(int fd) : fd_(fd) {}

  // Writes the message as one line. A message too large for a frame is
  // replaced: a reply by an error reply, an event by a size diagnostic.
  // Returns false once the output is gone (the shell has closed the pipe).
  bool send(const json& message);

  bool broken() const { return broken_.load(); }

 private:
  bool write_line(const std::string& line);

  int fd_;
  std::mutex mutex_;
  std::atomic<bool> broken_{false};
};

}  // namespace vey
