// The feed sockets' own WebSocket wire: frames to the pages, and the
// reader for what the pages send.
#include "ws_frames.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "feed_messages.h"
#include "json_guard.h"

#include <string>
#include <vector>

namespace overlay_server::ws {
namespace {

using namespace std::string_literals;

// A client frame as a browser sends it: masked, in one piece or not.
std::string client_frame(std::uint8_t first_byte, const std::string& payload, bool masked = true) {
  // A fixed mask keeps the bytes the same on every run. Payload byte i is XORed with mask byte i %
  // 4, so the 'p' of "ping" (0x70) goes out as 0x62.
  const std::string mask = "\x12\x34\x56\x78";
  std::string out;
  out.push_back(static_cast<char>(first_byte));
  // The mask bit shares its byte with a seven-bit length. Lengths up to 125 stand there directly;
  // 126 and 127 announce a longer length in the next two or eight bytes, highest byte first. A
  // masked payload of 200 bytes thus starts with the first byte, then FE 00 C8 and the mask.
  const std::uint8_t mask_bit = masked ? 0x80 : 0;
  if (payload.size() <= 125) {
    out.push_back(static_cast<char>(mask_bit | payload.size()));
  } else if (payload.size() <= 0xFFFF) {
    out.push_back(static_cast<char>(mask_bit | 126));
    out.push_back(static_cast<char>(payload.size() >> 8));
    out.push_back(static_cast<char>(payload.size() & 0xFF));
  } else {
    out.push_back(static_cast<char>(mask_bit | 127));
    // 70,000 is 0x11170, so its eight length bytes are 00 00 00 00 00 01 11 70.
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>((payload.size() >> shift) & 0xFF));
  }
  if (!masked) return out + payload;
  out += mask;
  for (std::size_t i = 0; i < payload.size(); ++i) out.push_back(static_cast<char>(payload[i] ^ mask[i % 4]));
  return out;
}

// The top bit (0x80) marks the last frame of a message and the low four bits are the opcode: 1
// text, 8 close, 9 ping, 10 pong. The tests spell out the fragment bytes themselves: 0x01 opens a
// text message that goes on, 0x00 continues it and 0x80 ends it.
constexpr std::uint8_t kFinText = 0x81;
constexpr std::uint8_t kFinClose = 0x88;
constexpr std::uint8_t kFinPing = 0x89;
constexpr std::uint8_t kFinPong = 0x8A;

std::string close_payload(std::uint16_t code, const std::string& reason = {}) {
  // The code goes first, high byte before low: 1001 is 0x03E9, so E9 follows 03. The braces
  // matter, since parentheses would ask for a number of copies of one character.
  return std::string{static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)} + reason;
}

TEST(WireFrames, HeadersFollowThePayloadLength) {
  struct Case {
    std::size_t size;
    std::string header;
  };
  // The sizes sit on both sides of each change of header: 125 is the last short length, 126 and
  // 65535 are the ends of the two-byte range, and 65536 is the first to need eight bytes. The mask
  // bit stays clear, as these frames go from server to page. The s suffix keeps the zero bytes; a
  // plain literal would end at the first one.
  for (const Case& c : {Case{0, "\x81\x00"s}, Case{125, "\x81\x7d"s}, Case{126, "\x81\x7e\x00\x7e"s},
                        Case{65535, "\x81\x7e\xff\xff"s},
                        Case{65536, "\x81\x7f\x00\x00\x00\x00\x00\x01\x00\x00"s}}) {
    SCOPED_TRACE(c.size);
    const std::string& header = c.header;
    const std::string payload(c.size, 'x');
    const WireFrames frame = text_frame(payload);
    // Stops the test on a wrong size, because the substr calls below throw when the frame is
    // shorter than its header.
    ASSERT_EQ(frame.bytes.size(), header.size() + c.size);
    EXPECT_EQ(frame.bytes.substr(0, header.size()), header);
    EXPECT_EQ(frame.bytes.substr(header.size()), payload);
    // The braces make a vector holding this one value, not a vector of that many zeros.
    EXPECT_EQ(frame.ends, std::vector<std::size_t>{frame.bytes.size()});
  }
}

TEST(WireFrames, ABatchIsItsFramesBackToBackWithTheirEnds) {
  const WireFrames frames = text_frames({"a", "", std::string(200, 'b')});
  ASSERT_EQ(frames.count(), 3u);
  // The literal is split because a hex escape swallows every hex digit after it: "\x01a" would be
  // the single byte 0x1A.
  EXPECT_EQ(frames.bytes.substr(0, 3), "\x81\x01" "a");
  EXPECT_EQ(frames.bytes.substr(3, 2), "\x81\x00"s);
  EXPECT_EQ(frames.bytes.substr(5, 4), "\x81\x7e\x00\xc8"s);
  // Each end is the previous one plus header and payload: 2 + 1 = 3, then 3 + 2 = 5 for the empty
  // text, then 5 + 4 + 200 = 209. begin_of is the end of the frame before, or 0 for the first.
  EXPECT_EQ(frames.ends, (std::vector<std::size_t>{3, 5, 209}));
  EXPECT_EQ(frames.begin_of(0), 0u);
  EXPECT_EQ(frames.begin_of(2), 5u);
  EXPECT_EQ(frames.bytes.size(), 209u);

  // The expected code bytes 03 F0 are 1008. Without a code the payload is empty, which differs
  // from a code of zero.
  EXPECT_EQ(close_frame(kClosePolicy), "\x88\x02\x03\xf0");
  EXPECT_EQ(close_frame(std::nullopt), "\x88\x00"s);
}

TEST(FrameReader, ReadsWhatAPageSendsHoweverItIsCut) {
  const std::string stream = client_frame(kFinPing, "are you there") + client_frame(kFinText, "ping") +
                             client_frame(0x01, "pi") + client_frame(kFinPong, "") + client_frame(0x80, "ng") +
                             client_frame(kFinClose, close_payload(1001, "bye"));
  // Whole, then one byte at a time: the same things come out.
  for (const std::size_t piece : {stream.size(), std::size_t{1}, std::size_t{7}}) {
    SCOPED_TRACE(piece);
    FrameReader reader(1024);
    std::vector<Incoming> seen;
    for (std::size_t at = 0; at < stream.size(); at += piece) {
      // One piece can complete several frames or none, so the reader is emptied after each feed.
      // The last piece may be shorter than the others.
      reader.feed(stream.data() + at, std::min(piece, stream.size() - at));
      while (auto incoming = reader.next()) seen.push_back(*incoming);
    }
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_EQ(seen[0].kind, Incoming::Kind::ping);
    EXPECT_EQ(seen[0].payload, "are you there");
    EXPECT_EQ(seen[1].kind, Incoming::Kind::message);
    // A control frame may come between the fragments of a message.
    EXPECT_EQ(seen[2].kind, Incoming::Kind::pong);
    // The message split into "pi" and "ng" comes after the pong, since it counts only once its
    // last fragment is in.
    EXPECT_EQ(seen[3].kind, Incoming::Kind::message);
    EXPECT_EQ(seen[4].kind, Incoming::Kind::close);
    EXPECT_EQ(seen[4].code, std::optional<std::uint16_t>(1001));
  }
}

TEST(FrameReader, KeepsAStudiosMessagesUnmaskedAndJoined) {
  // Over 65,535 bytes, so the eight-byte length is read too, yet under the reader's limit of
  // 100,000.
  const std::string large(70'000, 'z');
  const std::string stream = client_frame(kFinText, R"({"id":1})") + client_frame(0x01, "{\"id\":") +
                             client_frame(kFinPing, "") + client_frame(0x00, "2,") + client_frame(0x80, "\"x\":0}") +
                             client_frame(kFinText, large) + client_frame(kFinText, "");
  for (const std::size_t piece : {stream.size(), std::size_t{1}, std::size_t{5}}) {
    SCOPED_TRACE(piece);
    // With true as second argument the payloads of text messages are compared as well; the test
    // before this one looks only at their kind.
    FrameReader reader(100'000, true);
    std::vector<Incoming> seen;
    for (std::size_t at = 0; at < stream.size(); at += piece) {
      reader.feed(stream.data() + at, std::min(piece, stream.size() - at));
      while (auto incoming = reader.next()) seen.push_back(*incoming);
    }
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_EQ(seen[0].payload, R"({"id":1})");
    EXPECT_EQ(seen[1].kind, Incoming::Kind::ping);
    EXPECT_EQ(seen[2].payload, R"({"id":2,"x":0})");
    EXPECT_EQ(seen[3].payload, large);
    // An empty text is still a message and must not be taken for nothing received.
    EXPECT_EQ(seen[4].kind, Incoming::Kind::message);
    EXPECT_EQ(seen[4].payload, "");
  }
}

TEST(FrameReader, RefusesWhatBreaksTheProtocolOrTheSizeLimit) {
  struct Case {
    const char* what;
    std::string bytes;
    std::uint16_t code;
  };
  // Each case breaks one rule. 0xC1 is a final text frame with the extra bit 0x40, 0x83 has opcode
  // 3 and 0x09 is a ping without the final bit. The fragments of 1000 and 25 bytes are each within
  // 1024 but make 1025 together. The cut at 14 bytes keeps exactly the header: 2 bytes, 8 of
  // length and 4 of mask.
  const std::vector<Case> cases = {
      {"unmasked frame", client_frame(kFinText, "ping", false), kCloseProtocolError},
      {"reserved bit", client_frame(0xC1, "ping"), kCloseProtocolError},
      {"unknown opcode", client_frame(0x83, "ping"), kCloseProtocolError},
      {"fragmented ping", client_frame(0x09, "ping"), kCloseProtocolError},
      {"ping over 125 bytes", client_frame(kFinPing, std::string(126, 'p')), kCloseProtocolError},
      {"continuation first", client_frame(0x80, "ping"), kCloseProtocolError},
      {"new message inside a message", client_frame(0x01, "pi") + client_frame(kFinText, "ng"), kCloseProtocolError},
      {"close of one byte", client_frame(kFinClose, "x"), kCloseProtocolError},
      {"close with a code kept for local use", client_frame(kFinClose, close_payload(1005)), kCloseProtocolError},
      {"message over the limit", client_frame(kFinText, std::string(1025, 'm')), kCloseTooBig},
      {"fragments over the limit", client_frame(0x01, std::string(1000, 'm')) + client_frame(0x80, std::string(25, 'm')),
       kCloseTooBig},
      // Refused from the header alone, before the payload comes.
      {"announced length far over the limit", client_frame(kFinText, std::string(70'000, 'm')).substr(0, 14),
       kCloseTooBig},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FrameReader reader(1024);
    reader.feed(c.bytes.data(), c.bytes.size());
    // One call is enough even where a case has two frames: the first of them is an unfinished
    // fragment, which yields nothing by itself.
    auto incoming = reader.next();
    ASSERT_TRUE(incoming.has_value());
    EXPECT_EQ(incoming->kind, Incoming::Kind::failed);
    EXPECT_EQ(incoming->code, std::optional<std::uint16_t>(c.code));
    // Nothing is read after a failure.
    const std::string ping = client_frame(kFinPing, "");
    // This ping is valid alone, so silence can only come from the failure before it.
    reader.feed(ping.data(), ping.size());
    EXPECT_FALSE(reader.next().has_value());
  }

  // A message of exactly the limit passes; a close without a code is a close.
  FrameReader reader(1024);
  // The limit is inclusive: 1024 bytes pass here, while 1025 are refused above.
  const std::string fine = client_frame(kFinText, std::string(1024, 'm')) + client_frame(kFinClose, "");
  reader.feed(fine.data(), fine.size());
  EXPECT_EQ(reader.next()->kind, Incoming::Kind::message);
  const auto close = reader.next();
  ASSERT_TRUE(close.has_value());
  EXPECT_EQ(close->kind, Incoming::Kind::close);
  EXPECT_FALSE(close->code.has_value());
}

// The follow frame is written out by hand from pre-dumped parts; it must be
// byte for byte the text of the JSON object it stands for.
TEST(FollowFrames, AreTheTextOfTheirJsonObject) {
  using nlohmann::json;
  struct Case {
    const char* what;
    json viewer;
    std::string requested_at;
    std::uint64_t sequence;
  };
  // The sequence 18446744073709551615 is the largest 64-bit value, beyond what a signed number or
  // a double holds exactly. The odd timestamps check that this field is escaped and repaired like
  // the viewer: one carries a control character and a quote, the other is the first half of a
  // two-byte UTF-8 character.
  const std::vector<Case> cases = {
      {"plain", {{"viewer_username", "fan"}}, "2026-12-17T21:00:00.000Z", 1},
      {"nested, escapes and unicode",
       {{"viewer_username", "fan_2"}, {"nickname", "Zoë \"quoted\"\n\t✓"}, {"z", {1, 2.5, nullptr, true}}, {"a", json::object()}},
       "2026-12-17T21:00:00.000Z\u0001\"",
       18446744073709551615ull},
      {"invalid UTF-8 is replaced, not thrown", {{"viewer_username", std::string("bad\xff\xfe")}}, "\xc3", 42},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const FollowEvent event{c.sequence, c.viewer, c.requested_at};
    // Built once and used for both overlays, since only overlay_id differs between their frames.
    const FollowFrameParts parts("some.streamer", event);
    for (const char* overlay : {"follow-alerts", "last-follow"}) {
      // nlohmann::json keeps object keys sorted, so the hand-written frame must put overlay_id
      // first and viewer last, not follow the order listed here.
      const std::string expected = dump_json({{"type", "follow"},
                                              {"overlay_id", overlay},
                                              {"streamer_username", "some.streamer"},
                                              {"sequence", std::to_string(c.sequence)},
                                              {"viewer", c.viewer},
                                              {"requested_at", c.requested_at}});
      EXPECT_EQ(parts.frame(overlay), expected);
      EXPECT_EQ(follow_frame(overlay, "some.streamer", event), expected);
    }
  }
}

}  // namespace
}  // namespace overlay_server::ws
