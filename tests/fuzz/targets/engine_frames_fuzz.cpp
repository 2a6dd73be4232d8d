// The engine's output as the shell reads it: bytes cut into frames by the
// frame reader (fed in reads of varying sizes, as a pipe delivers them), each
// frame turned into a reply, an event or a protocol failure, and every reply's
// data run through the checks of the operations that could have asked for it.
//
// Beyond "no crash, no undefined behaviour", the target holds the reader to
// a plain split on line feeds, and every result to the shapes the rest of
// the shell relies on.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "fuzz_check.h"
#include "ipc/engine_message.h"
#include "ipc/frames.h"
#include "ipc/json_limits.h"
#include "ipc/message_checks.h"
#include "ipc/request_line.h"

namespace brindle::platform {
// frames.cpp's pipe reader is never used here; this stands in for the
// process layer it would call.
std::expected<std::size_t, std::error_code> read_some(int, char*, std::size_t) noexcept {
  return std::unexpected(std::make_error_code(std::errc::bad_file_descriptor));
}
}  // namespace brindle::platform

namespace {

using namespace brindle::ipc;

bool is_code_byte(char c) { return (c >= 'A' && c <= 'Z') || c == '_'; }

// "[CODE] message" with a code of A-Z and "_".
void check_ipc_error(const std::string& text) {
  FUZZ_CHECK(!text.empty() && text.front() == '[');
  const auto close = text.find("] ");
  FUZZ_CHECK(close != std::string::npos);
  const std::string_view code(text.data() + 1, close - 1);
  FUZZ_CHECK(code.size() <= MAX_ENGINE_CODE_BYTES);
  FUZZ_CHECK(std::all_of(code.begin(), code.end(), is_code_byte));
}

void check_message(std::string_view frame) {
  auto message = parse_engine_message(frame);
  // Replies carry the data and events the message exactly as sent.
  const auto sent = parse_json_limited(frame);
  if (auto* reply = std::get_if<EngineReply>(&message)) {
    FUZZ_CHECK(reply->id >= 1 && reply->id <= MAX_REPLY_ID);
    FUZZ_CHECK(sent.has_value() && member(*sent, "id") == reply->id);
    if (reply->result) {
      const auto& data = *reply->result;
      FUZZ_CHECK(sent->contains("data") && sent->at("data") == data);
      for (auto operation : {"set_settings", "clear_logs", "snapshot", "tts_chat", "ping"})
        (void)valid_reply_data(operation, data);
      // Whatever the reader accepted is valid UTF-8, so it can be written
      // out again, and passed on as request data when it is an object.
      FUZZ_CHECK(dump_compact(data).has_value());
      if (data.is_object()) {
        (void)check_request_payload(data);
        FUZZ_CHECK(request_line(reply->id, "echo", data).has_value());
      }
    } else {
      check_ipc_error(reply->result.error());
      FUZZ_CHECK(reply->result.error().size() <= MAX_REPLY_ERROR_BYTES + MAX_ENGINE_CODE_BYTES + 3);
    }
  } else if (auto* event = std::get_if<EngineEvent>(&message)) {
    const auto& m = event->message;
    FUZZ_CHECK(m.is_object());
    FUZZ_CHECK(sent.has_value() && *sent == m);
    FUZZ_CHECK(member(m, "protocol").is_number_unsigned() && member(m, "protocol").get<std::uint64_t>() == 1);
    FUZZ_CHECK(member(m, "kind").is_string() && member(m, "kind").get_ref<const std::string&>() != "reply");
    FUZZ_CHECK(dump_compact(m).has_value());
  } else {
    const auto& fatal = std::get<EngineFatal>(message);
    check_ipc_error(fatal.error);
    FUZZ_CHECK(fatal.error.starts_with("[IPC_VERSION] ") || fatal.error.starts_with("[IPC_INVALID_RESPONSE] "));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The first byte sets how many bytes each read hands over (1 to 256), so
  // frames are cut across reads at every possible place.
  if (size == 0) return 0;
  const std::size_t step = static_cast<std::size_t>(data[0]) + 1;
  const std::string_view stream(reinterpret_cast<const char*>(data) + 1, size - 1);

  std::size_t offset = 0;
  FrameReader reader([&](char* out, std::size_t room) -> std::expected<std::size_t, std::error_code> {
    const std::size_t n = std::min({room, step, stream.size() - offset});
    std::copy_n(stream.data() + offset, n, out);
    offset += n;
    return n;
  });

  std::size_t line_start = 0;
  for (;;) {
    auto frame = reader.read_frame();
    const auto feed = stream.find('\n', line_start);
    if (feed == std::string_view::npos) {
      // No line feed left: a clean end when nothing follows the last one,
      // a truncated frame otherwise.
      if (line_start == stream.size()) {
        FUZZ_CHECK(frame.has_value() && !frame->has_value());
      } else {
        FUZZ_CHECK(!frame.has_value() && frame.error().kind == FrameErrorKind::Truncated);
        FUZZ_CHECK(frame.error().text == "truncated frame");
      }
      break;
    }
    FUZZ_CHECK(frame.has_value() && frame->has_value());
    FUZZ_CHECK(**frame == stream.substr(line_start, feed - line_start));
    check_message(**frame);
    line_start = feed + 1;
  }
  return 0;
}
