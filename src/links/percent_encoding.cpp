#include "links/percent_encoding.h"

#include <array>

namespace brindle::links {
namespace {

// One bit per encode set, one byte per input byte.
constexpr std::uint8_t bit(EncodeSet set) { return static_cast<std::uint8_t>(1u << static_cast<unsigned>(set)); }

constexpr std::array<std::uint8_t, 256> make_table() {
  std::array<std::uint8_t, 256> t{};
  auto add = [&t](EncodeSet set, std::string_view chars) {
    for (char c : chars) t[static_cast<unsigned char>(c)] |= bit(set);
  };
  // Each set contains the one before it in this chain, except special_query
  // and fragment, which branch off query and c0_control.
  constexpr std::uint8_t all = 0x3f;
  for (unsigned c = 0; c < 0x20; ++c) t[c] = all;
  for (unsigned c = 0x7f; c < 0x100; ++c) t[c] = all;
  add(EncodeSet::fragment, " \"<>`");
  for (EncodeSet s : {EncodeSet::query, EncodeSet::special_query, EncodeSet::path, EncodeSet::userinfo})
    add(s, " \"#<>");
  add(EncodeSet::special_query, "'");
  for (EncodeSet s : {EncodeSet::path, EncodeSet::userinfo}) add(s, "?`{}");
  add(EncodeSet::userinfo, "/:;=@[\\]^|");
  return t;
}

constexpr std::array<std::uint8_t, 256> kTable = make_table();
constexpr char kHex[] = "0123456789ABCDEF";

// Length of the well-formed UTF-8 sequence at the start of `s`, or 0 when
// the first byte starts an ill-formed one. `*consumed` then holds the length
// of the maximal ill-formed subsequence, which becomes a single U+FFFD.
std::size_t utf8_sequence(std::string_view s, std::size_t* consumed) noexcept {
  auto b0 = static_cast<unsigned char>(s[0]);
  *consumed = 1;
  if (b0 < 0x80) return 1;
  std::size_t need = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t i = 1; i <= need; ++i) {
    if (i >= s.size()) return 0;
    auto b = static_cast<unsigned char>(s[i]);
    if (b < lo || b > hi) return 0;
    lo = 0x80;
    hi = 0xBF;
    *consumed = i + 1;
  }
  return need + 1;
}

}  // namespace

bool in_encode_set(EncodeSet set, unsigned char byte) noexcept { return (kTable[byte] & bit(set)) != 0; }

void append_encoded(std::string& out, unsigned char byte, EncodeSet set) {
  if (in_encode_set(set, byte)) {
    const char esc[3] = {'%', kHex[byte >> 4], kHex[byte & 0x0f]};
    out.append(esc, 3);
  } else {
    out.push_back(static_cast<char>(byte));
  }
}

void append_encoded(std::string& out, std::string_view bytes, EncodeSet set) {
  // Copy runs that need no escaping in one go: most of a link does not.
  const std::uint8_t mask = bit(set);
  std::size_t run = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    auto c = static_cast<unsigned char>(bytes[i]);
    if ((kTable[c] & mask) == 0) continue;
    out.append(bytes.substr(run, i - run));
    const char esc[3] = {'%', kHex[c >> 4], kHex[c & 0x0f]};
    out.append(esc, 3);
    run = i + 1;
  }
  out.append(bytes.substr(run));
}

std::string percent_decode(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    auto c = static_cast<unsigned char>(bytes[i]);
    if (c == '%' && i + 2 < bytes.size() && is_ascii_hex_digit(static_cast<unsigned char>(bytes[i + 1])) &&
        is_ascii_hex_digit(static_cast<unsigned char>(bytes[i + 2]))) {
      out.push_back(static_cast<char>(hex_value(static_cast<unsigned char>(bytes[i + 1])) * 16 +
                                      hex_value(static_cast<unsigned char>(bytes[i + 2]))));
      i += 2;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

bool is_valid_utf8(std::string_view bytes) noexcept {
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t consumed = 0;
    std::size_t n = utf8_sequence(bytes.substr(i), &consumed);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string utf8_with_replacement(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + 8);
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t consumed = 0;
    std::size_t n = utf8_sequence(bytes.substr(i), &consumed);
    if (n == 0) {
      out.append("\xEF\xBF\xBD");
      i += consumed;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

}  // namespace brindle::links
