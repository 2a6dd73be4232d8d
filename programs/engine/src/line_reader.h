#pragma once
// Reads request lines from a file descriptor. A line longer than the frame
// limit is skipped whole without ever being held in memory beyond the limit.
#include <cstddef>
#include <optional>
#include <string>

namespace vey {

class LineReader {
 public:
  LineReader(int fd, std::size_t max_line) : fd_(fd), max_line_(max_line) {}

  struct Line {
    std::string text;
    bool too_long = false;  // the text is empty; the line was dropped
  };

  // The next line (without its line feed), or nullopt at the end of the input.
  // A last line without a line feed still counts.
  std::optional<Line> next();

 private:
  int fd_;
  std::size_t max_line_;
  std::string buffer_;
  std::size_t start_ = 0;
  bool eof_ = false;
};

}  // namespace vey
