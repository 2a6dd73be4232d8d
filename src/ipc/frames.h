#pragma once
// Newline-delimited JSON frames read from a side process's output. A frame is
// the bytes of one line without its line feed; nothing else is special (a
// carriage return stays and the JSON reader takes it as white space).
#include <array>
#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace brindle::ipc {

inline constexpr std::size_t FRAME_READ_BUFFER = 8192;
inline constexpr std::size_t MAX_FRAME_BYTES = 33'554'432;

enum class FrameErrorKind { TooLarge, Truncated, Read };

struct FrameError {
  FrameErrorKind kind;
  std::string text;  // "frame too large", "truncated frame" or the read error's text
};

// One read of at most `size` bytes; 0 is the end of the stream.
using ReadSome = std::function<std::expected<std::size_t, std::error_code>(char* data, std::size_t size)>;

// Reads from a pipe descriptor (interrupted reads retried).
ReadSome fd_reader(int fd);

class FrameReader {
 public:
  explicit FrameReader(ReadSome read) : read_(std::move(read)) {}

  // The next frame, valid until the next call; nullopt at a clean end of
  // stream (right after a line feed, or before anything). After an error the
  // reader must not be used again. The size test comes before every copy, so
  // a line over the limit never holds more than the limit in memory.
  std::expected<std::optional<std::string_view>, FrameError> read_frame();

 private:
  ReadSome read_;
  std::array<char, FRAME_READ_BUFFER> buffer_{};
  std::size_t start_ = 0, end_ = 0;
  // Kept between frames so a stream of large snapshots does not grow a new
  // buffer for each; let go of when an unusually large frame has passed.
  std::string frame_;
};

}  // namespace brindle::ipc
