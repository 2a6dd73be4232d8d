#pragma once
// Protocol 1: request lines from the shell, and the messages we write back.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "json_util.h"

namespace vey {

inline constexpr std::size_t kMaxFrameBytes = 33'554'432;
inline constexpr std::size_t kMaxErrorBytes = 4'096;
inline constexpr std::size_t kMaxCodeBytes = 64;
inline constexpr std::size_t kMaxLogEntriesPerEvent = 2'500;
inline constexpr std::uint64_t kMaxRequestId = 9'007'199'254'740'991ULL;  // 2^53 - 1, what the shell accepts

struct Request {
  std::uint64_t id = 0;
  std::string operation;
  json data;
};

// A refusal the engine reports with a code (A-Z and "_") and a French text.
struct Refusal {
  std::string code;
  std::string text;
};

// A line we cannot serve. Without an id nobody waits for it, so it is dropped.
struct BadRequest {
  std::optional<std::uint64_t> id;
  Refusal refusal;
};

std::expected<Request, BadRequest> parse_request_line(std::string_view line);

// True when the code is 1 to 64 bytes of A-Z and "_".
bool valid_error_code(std::string_view code);

// Cuts a UTF-8 text to at most max_bytes without splitting a character.
std::string truncate_utf8(std::string_view text, std::size_t max_bytes);

json reply_ok(std::uint64_t id, json data);
json reply_error(std::uint64_t id, const Refusal& refusal);
json ready_message();
json event_message(std::string_view kind, json data);  // {"kind", "protocol", "data"}
json logs_message(json entries);                      // {"kind": "logs", "protocol", "entries"}
json too_large_diagnostic();

}  // namespace vey
