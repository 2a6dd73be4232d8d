#pragma once
// Percent-encoding and the byte-level UTF-8 helpers that URL parsing and
// form decoding share. Everything works on UTF-8 bytes: every code point above
// U+007E belongs to every encode set, so encoding a code point is the same as
// encoding each byte of its UTF-8 form.
#include <cstdint>
#include <string>
#include <string_view>

namespace brindle::links {

enum class EncodeSet : std::uint8_t {
  c0_control,
  fragment,
  query,
  special_query,
  path,
  userinfo,
};

bool in_encode_set(EncodeSet set, unsigned char byte) noexcept;

// Appends `byte` to `out`, as "%XX" (upper-case hex) when the set holds it.
void append_encoded(std::string& out, unsigned char byte, EncodeSet set);
void append_encoded(std::string& out, std::string_view bytes, EncodeSet set);

// "%XX" with two hex digits becomes the byte; any other "%" stays as it is.
std::string percent_decode(std::string_view bytes);

// True when `bytes` is well-formed UTF-8 (no surrogates, no overlongs, at most
// U+10FFFF).
bool is_valid_utf8(std::string_view bytes) noexcept;

// Decodes UTF-8 the way browsers do ("UTF-8 decode without BOM"): each
// maximal ill-formed subsequence becomes one U+FFFD, a leading BOM is kept.
// The result is UTF-8 again.
std::string utf8_with_replacement(std::string_view bytes);

inline bool is_ascii_alpha(unsigned char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
inline bool is_ascii_digit(unsigned char c) noexcept { return c >= '0' && c <= '9'; }
inline bool is_ascii_hex_digit(unsigned char c) noexcept {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
inline unsigned char ascii_lower(unsigned char c) noexcept {
  return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 0x20) : c;
}
inline unsigned hex_value(unsigned char c) noexcept {
  if (c <= '9') return c - '0';
  return (ascii_lower(c) - 'a') + 10u;
}

}  // namespace brindle::links
