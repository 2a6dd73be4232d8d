/*
 * Builds the unmasked frames the server sends and turns the bytes a peer sends back into events.
 * On the way out, text_frames, text_frame and close_frame go through append_frame, which picks the
 * length form. On the way in, feed only stores bytes and next does the parsing, one event per
 * call. One feed may complete several frames, so call next until it returns nothing. Once a close
 * or a failure has been returned, the reader ignores further input.
 */
#include "ws_frames.h"

namespace overlay_server::ws {

namespace {

constexpr std::uint8_t kFin = 0x80;
constexpr std::uint8_t kReservedBits = 0x70;
constexpr std::uint8_t kMasked = 0x80;
constexpr std::size_t kMaxControlPayload = 125;

// The limits must match the branches in append_frame: 125 bytes need 2 header bytes, 126 need 4,
// 65,536 need 10. The result only sizes reservations.
std::size_t header_size(std::size_t payload) {
  if (payload <= 125) return 2;
  if (payload <= 0xFFFF) return 4;
  return 10;
}

bool is_control(std::uint8_t opcode) { return (opcode & 0x8) != 0; }

// Opcode has a fixed underlying type, so casting an unlisted value such as 0x3 is well defined and
// simply matches no case.
bool known_opcode(std::uint8_t opcode) {
  switch (static_cast<Opcode>(opcode)) {
    case Opcode::continuation:
    case Opcode::text:
    case Opcode::binary:
    case Opcode::close:
    case Opcode::ping:
    case Opcode::pong:
      return true;
  }
  return false;
}

// The codes a peer may put on the wire; the others are reserved for what
// an endpoint reports locally (1005, 1006, 1015) or not assigned.
bool valid_close_code(std::uint16_t code) {
  return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1013) || (code >= 3000 && code <= 4999);
}

}  // namespace

// The payload must not point into `out`, because the reserve may move that buffer before the
// payload is copied. A 300-byte payload (0x012C) gets the length bytes 126, 0x01, 0x2C.
void append_frame(std::string& out, Opcode opcode, std::string_view payload) {
  const std::size_t size = payload.size();
  out.reserve(out.size() + header_size(size) + size);
  out.push_back(static_cast<char>(kFin | static_cast<std::uint8_t>(opcode)));
  if (size <= 125) {
    out.push_back(static_cast<char>(size));
  } else if (size <= 0xFFFF) {
    out.push_back(static_cast<char>(126));
    out.push_back(static_cast<char>((size >> 8) & 0xFF));
    out.push_back(static_cast<char>(size & 0xFF));
  } else {
    out.push_back(static_cast<char>(127));
    // Widened to 64 bits first, since shifting a 32-bit size_t by 56 would be undefined.
    for (int shift = 56; shift >= 0; shift -= 8) {
      out.push_back(static_cast<char>((static_cast<std::uint64_t>(size) >> shift) & 0xFF));
    }
  }
  out.append(payload);
}

WireFrames text_frames(const std::vector<std::string>& texts) {
  WireFrames frames;
  std::size_t total = 0;
  // Summing first lets one allocation hold the batch; otherwise append_frame's own reserve could
  // move the buffer again for each frame.
  for (const std::string& text : texts) total += header_size(text.size()) + text.size();
  frames.bytes.reserve(total);
  frames.ends.reserve(texts.size());
  for (const std::string& text : texts) {
    append_frame(frames.bytes, Opcode::text, text);
    frames.ends.push_back(frames.bytes.size());
  }
  return frames;
}

WireFrames text_frame(std::string_view text) {
  WireFrames frames;
  append_frame(frames.bytes, Opcode::text, text);
  frames.ends.push_back(frames.bytes.size());
  return frames;
}

std::string close_frame(std::optional<std::uint16_t> code) {
  std::string payload;
  // The code goes high byte first: 1008 (0x03F0) becomes 0x03, 0xF0.
  if (code) {
    payload.push_back(static_cast<char>(*code >> 8));
    payload.push_back(static_cast<char>(*code & 0xFF));
  }
  std::string out;
  append_frame(out, Opcode::close, payload);
  return out;
}

void FrameReader::feed(const char* data, std::size_t size) {
  if (ended_) return;
  // Drop what was read before growing the buffer, so that it never holds
  // more than one frame and the piece that just came.
  if (consumed_ > 0) {
    pending_.erase(0, consumed_);
    consumed_ = 0;
  }
  pending_.append(data, size);
}

// Clearing pending_ invalidates the pointers next holds into it, so next returns the result at
// once.
std::optional<Incoming> FrameReader::fail(std::uint16_t code) {
  ended_ = true;
  pending_.clear();
  consumed_ = 0;
  Incoming failed{Incoming::Kind::failed, {}, code};
  return failed;
}

// Nothing is consumed until a frame is complete. Returning early leaves the state as it was, and
// the header is parsed again after the next feed.
std::optional<Incoming> FrameReader::next() {
  while (!ended_) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(pending_.data()) + consumed_;
    const std::size_t available = pending_.size() - consumed_;
    if (available < 2) return std::nullopt;
    const std::uint8_t first = bytes[0];
    const std::uint8_t second = bytes[1];
    const bool fin = (first & kFin) != 0;
    const std::uint8_t opcode = first & 0x0F;
    // No extension is ever agreed on, so the reserved bits stay clear.
    if ((first & kReservedBits) != 0 || !known_opcode(opcode)) return fail(kCloseProtocolError);
    if ((second & kMasked) == 0) return fail(kCloseProtocolError);
    std::size_t header = 2;
    std::uint64_t length = second & 0x7F;
    if (length == 126) {
      if (available < 4) return std::nullopt;
      length = (std::uint64_t{bytes[2]} << 8) | bytes[3];
      header = 4;
    } else if (length == 127) {
      if (available < 10) return std::nullopt;
      length = 0;
      for (int i = 2; i < 10; ++i) length = (length << 8) | bytes[i];
      header = 10;
    }
    // Judged from the header alone: a peer announcing too much is refused
    // before its bytes are buffered.
    if (is_control(opcode)) {
      if (!fin || length > kMaxControlPayload) return fail(kCloseProtocolError);
    } else {
      const bool continuation = static_cast<Opcode>(opcode) == Opcode::continuation;
      // A continuation needs an open message, and a new text or binary frame needs none open.
      // Control frames skip this check, so a ping may come between two fragments.
      if (continuation != in_message_) return fail(kCloseProtocolError);
      const std::size_t before = continuation ? message_size_ : 0;
      // Testing the length alone first keeps the sum from wrapping, as a peer can announce nearly
      // 2^64 bytes. With a limit of 1024 and 1000 bytes already counted, a fragment of 25 is
      // refused.
      if (length > max_message_ || before + length > max_message_) return fail(kCloseTooBig);
    }
    const std::size_t frame_size = header + 4 + static_cast<std::size_t>(length);
    if (available < frame_size) return std::nullopt;

    const unsigned char* mask = bytes + header;
    const unsigned char* payload = mask + 4;
    // This only moves an offset. The bytes stay in pending_ until the next feed, so `mask` and
    // `payload` remain valid below.
    consumed_ += frame_size;

    if (!is_control(opcode)) {
      const bool continuation = static_cast<Opcode>(opcode) == Opcode::continuation;
      message_size_ = (continuation ? message_size_ : 0) + static_cast<std::size_t>(length);
      in_message_ = !fin;
      // Without keep_messages_ the payload is never copied, but its size still counts towards the
      // limit.
      if (keep_messages_) {
        if (!continuation) message_.clear();
        const std::size_t at = message_.size();
        message_.resize(at + static_cast<std::size_t>(length));
        // The mask index restarts at 0 with every frame, as each fragment brings its own mask.
        for (std::size_t i = 0; i < length; ++i) message_[at + i] = static_cast<char>(payload[i] ^ mask[i % 4]);
      }
      if (!fin) continue;
      message_size_ = 0;
      Incoming whole{Incoming::Kind::message, {}, std::nullopt};
      if (keep_messages_) whole.payload.swap(message_);
      return whole;
    }

    std::string unmasked(static_cast<std::size_t>(length), '\0');
    for (std::size_t i = 0; i < unmasked.size(); ++i) unmasked[i] = static_cast<char>(payload[i] ^ mask[i % 4]);
    switch (static_cast<Opcode>(opcode)) {
      case Opcode::ping:
        return Incoming{Incoming::Kind::ping, std::move(unmasked), std::nullopt};
      case Opcode::pong:
        return Incoming{Incoming::Kind::pong, {}, std::nullopt};
      // Only close gets here: unknown opcodes were refused above and data frames have already
      // returned or continued.
      default: {
        // Close: no payload, or a code of two bytes and an optional reason.
        if (unmasked.size() == 1) return fail(kCloseProtocolError);
        std::optional<std::uint16_t> code;
        if (unmasked.size() >= 2) {
          code = static_cast<std::uint16_t>((static_cast<unsigned char>(unmasked[0]) << 8) |
                                            static_cast<unsigned char>(unmasked[1]));
          if (!valid_close_code(*code)) return fail(kCloseProtocolError);
        }
        // Frames that follow a close in the same buffer are never read.
        ended_ = true;
        return Incoming{Incoming::Kind::close, {}, code};
      }
    }
  }
  return std::nullopt;
}

}  // namespace overlay_server::ws
