#pragma once
// Writes whole lines to a file descriptor, unbuffered, so each line reaches
// the studio as soon as it is written and never interleaves with another.
#include <string_view>

#include "feed.h"

namespace simserver {

class FdLineOutput final : public LineOutput {
 public:
  explicit FdLineOutput(int fd) : fd_(fd) {}
  void write_line(std::string_view line) override;
  // False once a write failed (the studio closed its end).
  bool healthy() const { return healthy_; }

 private:
  int fd_;
  bool healthy_ = true;
};

}  // namespace simserver
