// Line framing: the limit, the carriage return, truncated and clean ends,
// whatever sizes the reads come in.
#include <gtest/gtest.h>

#include <algorithm>

#include "ipc/frames.h"

namespace {

using brindle::ipc::FrameErrorKind;
using brindle::ipc::FrameReader;
using brindle::ipc::MAX_FRAME_BYTES;

// Hands out `text` in reads of at most `chunk` bytes, then the end; counts
// the bytes it has handed out.
struct StringSource {
  std::string text;
  std::size_t chunk;
  std::size_t pos = 0;
  brindle::ipc::ReadSome reader() {
    return [this](char* data, std::size_t size) -> std::expected<std::size_t, std::error_code> {
      const std::size_t n = std::min({size, chunk, text.size() - pos});
      std::copy_n(text.data() + pos, n, data);
      pos += n;
      return n;
    };
  }
};

struct Outcome {
  std::vector<std::string> frames;
  std::string end;  // "end", "frame too large", "truncated frame"
};

Outcome read_everything(const std::string& text, std::size_t chunk) {
  StringSource source{text, chunk};
  FrameReader reader(source.reader());
  Outcome out;
  for (;;) {
    auto frame = reader.read_frame();
    if (!frame) {
      out.end = frame.error().text;
      return out;
    }
    if (!*frame) {
      out.end = "end";
      return out;
    }
    out.frames.emplace_back(**frame);
  }
}

TEST(Frames, SmallInputsInEveryReadSize) {
  struct Case {
    std::string input;
    std::vector<std::string> frames;
    std::string end;
  };
  const std::vector<Case> cases{
      {"", {}, "end"},
      {"a\n", {"a"}, "end"},
      {"a\nbc\n", {"a", "bc"}, "end"},
      {"{\"k\":1}\r\n", {"{\"k\":1}\r"}, "end"},  // the carriage return stays in the frame
      {"\n", {""}, "end"},
      {"\n\n", {"", ""}, "end"},
      {"a\nhalf", {"a"}, "truncated frame"},
      {"half", {}, "truncated frame"},
  };
  for (const auto& c : cases) {
    for (std::size_t chunk : {std::size_t{1}, std::size_t{3}, std::size_t{8192}}) {
      auto got = read_everything(c.input, chunk);
      EXPECT_EQ(got.frames, c.frames) << c.input << " chunk " << chunk;
      EXPECT_EQ(got.end, c.end) << c.input << " chunk " << chunk;
    }
  }
}

TEST(Frames, ExactLimitIsAFrameOneMoreIsTooLarge) {
  const std::string at_limit(MAX_FRAME_BYTES, 'x');
  auto exact = read_everything(at_limit + "\nnext\n", 8192);
  ASSERT_EQ(exact.frames.size(), 2u);
  EXPECT_EQ(exact.frames[0].size(), MAX_FRAME_BYTES);
  EXPECT_EQ(exact.frames[1], "next");
  EXPECT_EQ(exact.end, "end");

  // One byte more fails, whether the line feed comes or never does, and
  // before the reader has taken more than the limit from the pipe.
  for (const std::string& input : {at_limit + "y\n", at_limit + "y" + std::string(100000, 'z')}) {
    StringSource source{input, 8192};
    FrameReader reader(source.reader());
    auto frame = reader.read_frame();
    ASSERT_FALSE(frame);
    EXPECT_EQ(frame.error().kind, FrameErrorKind::TooLarge);
    EXPECT_EQ(frame.error().text, "frame too large");
    EXPECT_LE(source.pos, MAX_FRAME_BYTES + 8192);
  }
}

TEST(Frames, ReadErrorIsReturned) {
  int calls = 0;
  FrameReader reader([&](char* data, std::size_t) -> std::expected<std::size_t, std::error_code> {
    if (calls++ == 0) {
      data[0] = 'a';
      return 1;
    }
    return std::unexpected(std::make_error_code(std::errc::io_error));
  });
  auto frame = reader.read_frame();
  ASSERT_FALSE(frame);
  EXPECT_EQ(frame.error().kind, FrameErrorKind::Read);
}

}  // namespace
