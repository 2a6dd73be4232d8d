#pragma once
// Splits a byte stream into lines. A line longer than the limit is skipped
// whole rather than held in memory; the studio never sends one.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace simserver {

inline constexpr std::size_t kMaxLineBytes = 33'554'432;

class LineSplitter {
 public:
  explicit LineSplitter(std::size_t max_line = kMaxLineBytes) : max_line_(max_line) {}

  // Feeds bytes; calls `on_line` for every complete line (without its "\n").
  void feed(std::string_view bytes, const std::function<void(std::string&&)>& on_line);

 private:
  std::size_t max_line_;
  std::string pending_;
  bool skipping_ = false;
};

// Reads the file descriptor to its end, handing over every line. Returns when
// the stream ends or a read fails.
void read_lines(int fd, const std::function<void(std::string&&)>& on_line);

}  // namespace simserver
