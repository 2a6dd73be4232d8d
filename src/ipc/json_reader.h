#pragma once
// A JSON reader that builds nlohmann values directly, several times faster
// than nlohmann's own parser on the large, text-heavy objects the engine
// sends (snapshots of a megabyte, mostly session log). It accepts what
// nlohmann accepts (RFC 8259, a leading UTF-8 byte order mark, strict UTF-8
// in strings, the last of repeated keys wins), except that a NUL byte does
// not end the text: bytes after it are judged too. It gives the same
// values: non-negative integers up to 2^64 - 1 as unsigned, negative ones
// down to -2^63 as signed, anything else as a double; a number that
// overflows a double is refused. Nesting deeper than `max_depth` arrays and
// objects is refused before it can exhaust the stack. Never throws.
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace brindle::ipc {

std::optional<nlohmann::json> read_json(std::string_view text, int max_depth);

}  // namespace brindle::ipc
