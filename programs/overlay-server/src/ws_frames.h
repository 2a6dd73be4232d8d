#pragma once
// The server's side of the WebSocket wire once a feed is open: frames to
// the pages built once and written many at a time, and a reader for what
// the pages send back (pings, pongs, the closing handshake, and the text
// "ping" the cards page sends, which nobody reads).
//
// A follow reaches every page of its feed: its frame is built here once per
// batch, as the bytes the wire carries, and every socket of the feed writes
// those same bytes. Server frames are never masked, so the bytes are the
// same for every page.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace overlay_server::ws {

enum class Opcode : std::uint8_t {
  continuation = 0x0,
  text = 0x1,
  binary = 0x2,
  close = 0x8,
  ping = 0x9,
  pong = 0xA,
};

// Close codes the server sends.
inline constexpr std::uint16_t kCloseNormal = 1000;
inline constexpr std::uint16_t kCloseProtocolError = 1002;
inline constexpr std::uint16_t kClosePolicy = 1008;
inline constexpr std::uint16_t kCloseTooBig = 1009;

// Complete, unmasked server frames back to back, and where each one ends,
// so that a socket may write them a few at a time and still put a pong
// only between whole frames.
struct WireFrames {
  std::string bytes;
  std::vector<std::size_t> ends;

  std::size_t count() const { return ends.size(); }
  std::size_t begin_of(std::size_t frame) const { return frame == 0 ? 0 : ends[frame - 1]; }
};

// Appends one whole frame (FIN set, unmasked).
void append_frame(std::string& out, Opcode opcode, std::string_view payload);

// One text frame per text, in order.
WireFrames text_frames(const std::vector<std::string>& texts);
WireFrames text_frame(std::string_view text);

// A close frame carrying `code`, or no payload at all when `code` is empty.
std::string close_frame(std::optional<std::uint16_t> code);

// One thing the peer sent.
struct Incoming {
  enum class Kind {
    ping,     // `payload`: what the pong must carry back
    pong,
    message,  // a whole text or binary message; `payload` holds it when the reader keeps messages
    close,    // `code`: the peer's code, empty when its frame had none
    failed,   // the peer broke the protocol; `code`: the close code to answer with
  };
  Kind kind = Kind::message;
  std::string payload;
  std::optional<std::uint16_t> code;
};

// Reads client frames as they arrive in pieces. Client frames must be
// masked; control frames are unfragmented and at most 125 bytes; a message
// (all its fragments) may not exceed `max_message` bytes. After `failed`
// or `close` it reads nothing more. A page's messages are not worth keeping;
// a studio's publish socket keeps them (`keep_messages`), unmasked and
// joined from their fragments.
class FrameReader {
 public:
  explicit FrameReader(std::size_t max_message, bool keep_messages = false)
      : max_message_(max_message), keep_messages_(keep_messages) {}

  void feed(const char* data, std::size_t size);
  // The next complete frame's meaning, or nothing until more bytes come.
  // Fragments of a message that is not yet whole are consumed silently.
  std::optional<Incoming> next();

 private:
  std::optional<Incoming> fail(std::uint16_t code);

  std::size_t max_message_;
  bool keep_messages_ = false;
  std::string message_;      // the kept message so far
  std::string pending_;      // received bytes not yet consumed
  std::size_t consumed_ = 0;  // bytes of pending_ already read
  bool in_message_ = false;   // a fragmented message has begun
  std::size_t message_size_ = 0;
  bool ended_ = false;
};

}  // namespace overlay_server::ws
