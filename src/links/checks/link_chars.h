#pragma once
// Character tests shared by the link checks. Texts are read as UTF-8; a byte
// sequence that is not well-formed UTF-8 reads as U+FFFD.
#include <string_view>

namespace brindle::links {

// A Unicode control character (category Cc: U+0000–U+001F, U+007F–U+009F),
// read by scalar value, not by byte: U+0085 is one, the byte 0x85 inside "…"
// is not. False for the empty text.
bool has_control_char(std::string_view text);

// A Unicode White_Space character (U+0009–U+000D, U+0020, U+0085, U+00A0,
// U+1680, U+2000–U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
bool has_white_space(std::string_view text);

// A byte other than A–Z, a–z, 0–9, "-" and "_" (the alphabet of access
// tokens and sign-in states). False for the empty text.
bool has_byte_outside_token(std::string_view text);

}  // namespace brindle::links
