/*
 * Looks through a text for one unwanted character, by Unicode scalar value or by byte. The control
 * and white space tests share any_scalar, which walks the text with next_scalar and stops at the
 * first match. The token test needs no decoding because its alphabet is pure ASCII.
 */
#include "links/checks/link_chars.h"

#include <cstdint>

namespace brindle::links {

namespace {

// Neither a control nor a white space character, so ill-formed bytes make neither test true.
constexpr char32_t kReplacement = 0xFFFD;

// Decodes the scalar value at `i` and moves past it. Ill-formed input
// (stray continuation bytes, overlong forms, surrogates, values past
// U+10FFFF, cut sequences) yields U+FFFD for its first byte.
char32_t next_scalar(std::string_view text, std::size_t& i) {
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
  const std::uint8_t lead = byte(i);
  if (lead < 0x80) {
    ++i;
    return lead;
  }
  std::size_t length;
  char32_t value;
  char32_t minimum;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, value = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, value = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, value = lead & 0x07, minimum = 0x10000;
  } else {
    ++i;
    return kReplacement;
  }
  // Must come before the loop below, which would otherwise read past the end of a cut sequence.
  if (i + length > text.size()) {
    ++i;
    return kReplacement;
  }
  for (std::size_t k = 1; k < length; ++k) {
    const std::uint8_t b = byte(i + k);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return kReplacement;
    }
    value = (value << 6) | (b & 0x3F);
  }
  // Needs the complete value: 0xC2 0x85 gives (2 << 6) | 5 = 0x85 and passes, while the overlong
  // 0xC0 0x8A gives 0x0A, below the minimum 0x80, and is not read as a line feed.
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    ++i;
    return kReplacement;
  }
  i += length;
  return value;
}

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

template <typename Test>
bool any_scalar(std::string_view text, Test test) {
  // next_scalar moves i by at least one byte, so the loop ends on ill-formed text too.
  for (std::size_t i = 0; i < text.size();)
    if (test(next_scalar(text, i))) return true;
  return false;
}

}  // namespace

bool has_control_char(std::string_view text) { return any_scalar(text, is_control); }

bool has_white_space(std::string_view text) { return any_scalar(text, is_white_space); }

bool has_byte_outside_token(std::string_view text) {
  for (unsigned char c : text) {
    const bool token = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '_';
    if (!token) return true;
  }
  return false;
}

}  // namespace brindle::links
