/*
 * Turns JSON text into nlohmann values by recursive descent over a single cursor. read_json builds
 * a Reader for one text; its read() has value_into choose a parser by the first byte, and the
 * object and array parsers call value_into again for what they contain. The parsers share p_,
 * which only moves forward, and depth_, which counts the containers now open. A false return ends
 * the whole parse, so a failing method may leave the cursor, the depth and its output half done.
 */
#include "ipc/json_reader.h"

#include <locale.h>
#include <stdlib.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

namespace brindle::ipc {

namespace {

using json = nlohmann::json;

// Bytes a string can copy as they are: everything but '"', '\\', control
// characters and the non-ASCII bytes that need a UTF-8 check.
constexpr std::array<bool, 256> kPlain = [] {
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x80; ++c) t[c] = true;
  t['"'] = false;
  t['\\'] = false;
  return t;
}();

// Numbers are read in the "C" locale whatever the user's is: GTK sets the
// process locale, and a French one reads "1.5" as 1.
locale_t c_locale() {
  // Created on the first call and kept for the life of the process, so later numbers pay nothing
  // for it.
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return locale;
}

// Borrows the text without copying it, so the viewed bytes must outlive the reader. They are read
// as unsigned char because a signed one would make non-ASCII bytes negative, which breaks the
// comparisons with 0x80 and the index into kPlain.
class Reader {
 public:
  Reader(std::string_view text, int max_depth)
      : p_(reinterpret_cast<const unsigned char*>(text.data())), end_(p_ + text.size()), max_depth_(max_depth) {}

  // One value must fill the text: "1 2" gives nullopt because the 2 is left over, and so does an
  // empty text.
  std::optional<json> read() {
    if (end_ - p_ >= 3 && p_[0] == 0xEF && p_[1] == 0xBB && p_[2] == 0xBF) p_ += 3;
    json value;
    skip_space();
    if (!value_into(value)) return std::nullopt;
    skip_space();
    if (p_ != end_) return std::nullopt;
    return value;
  }

 private:
  void skip_space() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  // Moves the cursor only on a full match and does not look at what follows; in "truex" the caller
  // finds the x and refuses it.
  bool literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() || std::memcmp(p_, word.data(), word.size()) != 0)
      return false;
    p_ += word.size();
    return true;
  }

  // Needs white space already skipped. A byte that opens no other kind goes to number_into, which
  // refuses it unless it is a digit or a minus; the "]" in "[1,]" is turned down that way.
  bool value_into(json& out) {
    if (p_ == end_) return false;
    switch (*p_) {
      case '{': return object_into(out);
      case '[': return array_into(out);
      case '"': {
        std::string text;
        if (!string_into(text)) return false;
        out = std::move(text);
        return true;
      }
      case 't':
        if (!literal("true")) return false;
        out = true;
        return true;
      case 'f':
        if (!literal("false")) return false;
        out = false;
        return true;
      case 'n':
        if (!literal("null")) return false;
        out = nullptr;
        return true;
      default: return number_into(out);
    }
  }

  bool object_into(json& out) {
    // depth_ falls again when a container closes, so siblings do not add up: with a limit of 2,
    // [[1],[2]] passes and [[[1]]] fails at its third bracket.
    if (++depth_ > max_depth_) return false;
    ++p_;
    out = json(json::value_t::object);
    // This refers to storage inside out, so out must not be assigned again while the loop runs.
    auto& members = out.get_ref<json::object_t&>();
    skip_space();
    if (p_ < end_ && *p_ == '}') {
      ++p_;
      --depth_;
      return true;
    }
    for (;;) {
      // Also reached after a comma, so the trailing one in {"a":1,} fails here.
      if (p_ == end_ || *p_ != '"') return false;
      std::string key;
      if (!string_into(key)) return false;
      skip_space();
      if (p_ == end_ || *p_ != ':') return false;
      ++p_;
      skip_space();
      json value;
      if (!value_into(value)) return false;
      // Keys usually come sorted (the engine writes them so): append at the
      // end without a search; otherwise look up, and a repeated key's last
      // value wins.
      if (members.empty() || members.rbegin()->first < key)
        members.emplace_hint(members.end(), std::move(key), std::move(value));
      else
        members.insert_or_assign(std::move(key), std::move(value));
      skip_space();
      if (p_ == end_) return false;
      if (*p_ == ',') {
        ++p_;
        skip_space();
        continue;
      }
      if (*p_ != '}') return false;
      ++p_;
      --depth_;
      return true;
    }
  }

  bool array_into(json& out) {
    if (++depth_ > max_depth_) return false;
    ++p_;
    out = json(json::value_t::array);
    auto& items = out.get_ref<json::array_t&>();
    skip_space();
    if (p_ < end_ && *p_ == ']') {
      ++p_;
      --depth_;
      return true;
    }
    for (;;) {
      // The element is parsed in place. The reference from back() stays valid because the nested
      // call never touches this vector.
      items.emplace_back();
      if (!value_into(items.back())) return false;
      skip_space();
      if (p_ == end_) return false;
      if (*p_ == ',') {
        ++p_;
        skip_space();
        continue;
      }
      if (*p_ != ']') return false;
      ++p_;
      --depth_;
      return true;
    }
  }

  static int hex_digit(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // Reads four hex digits, so "00e9" gives 0xE9, and moves the cursor only when all four are
  // valid.
  bool hex4(std::uint32_t& value) {
    if (end_ - p_ < 4) return false;
    value = 0;
    for (int i = 0; i < 4; ++i) {
      const int d = hex_digit(p_[i]);
      if (d < 0) return false;
      value = (value << 4) | static_cast<std::uint32_t>(d);
    }
    p_ += 4;
    return true;
  }

  // Writes one code point as one to four bytes: U+00E9 becomes C3 A9, since 0xE9 >> 6 is 3 and
  // 0xE9 & 0x3F is 0x29. Surrogates must be joined or refused beforehand, as nothing here stops
  // them.
  static void append_utf8(std::string& out, std::uint32_t c) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }

  // Length of the well-formed UTF-8 sequence at p_ (Unicode table 3-7), or 0.
  std::size_t utf8_sequence() const {
    const unsigned char b0 = p_[0];
    const auto left = static_cast<std::size_t>(end_ - p_);
    // The bound is tested before the byte is read, so a sequence cut off by the end of the text
    // gives 0.
    const auto cont = [&](std::size_t i, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
      return i < left && p_[i] >= lo && p_[i] <= hi;
    };
    if (b0 >= 0xC2 && b0 <= 0xDF) return cont(1) ? 2 : 0;
    // The narrower second-byte ranges here and below refuse overlong forms (E0, F0), surrogates
    // (ED) and code points above U+10FFFF (F4). E0 80 80 fails because 80 is below A0.
    if (b0 == 0xE0) return cont(1, 0xA0) && cont(2) ? 3 : 0;
    if ((b0 >= 0xE1 && b0 <= 0xEC) || b0 == 0xEE || b0 == 0xEF) return cont(1) && cont(2) ? 3 : 0;
    if (b0 == 0xED) return cont(1, 0x80, 0x9F) && cont(2) ? 3 : 0;
    if (b0 == 0xF0) return cont(1, 0x90) && cont(2) && cont(3) ? 4 : 0;
    if (b0 >= 0xF1 && b0 <= 0xF3) return cont(1) && cont(2) && cont(3) ? 4 : 0;
    if (b0 == 0xF4) return cont(1, 0x80, 0x8F) && cont(2) && cont(3) ? 4 : 0;
    return 0;
  }

  // Skips eight plain ASCII bytes at a time (no quote, backslash, control
  // character or byte above 0x7F among them).
  void skip_plain_words() {
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t highs = 0x8080808080808080ULL;
    // Subtracting one from a zero byte borrows and sets its top bit. The borrow may also flag a
    // byte above a real zero, but the result is nonzero only if some byte is zero, which is all
    // that is asked.
    const auto has_zero = [](std::uint64_t v) { return (v - ones) & ~v & highs; };
    while (end_ - p_ >= 8) {
      std::uint64_t w;
      // memcpy allows any alignment, and byte order does not matter because all eight bytes get
      // the same tests.
      std::memcpy(&w, p_, 8);
      // XOR with a repeated quote or backslash turns a match into a zero byte. The last term finds
      // control characters by borrow: 0x0A - 0x20 sets the top bit.
      const std::uint64_t special = (w & highs) | has_zero(w ^ (ones * '"')) | has_zero(w ^ (ones * '\\')) |
                                    ((w - ones * 0x20) & ~w & highs);
      if (special) return;
      p_ += 8;
    }
  }

  bool string_into(std::string& out) {
    ++p_;  // the opening quote
    for (;;) {
      // Copy the longest run that needs no decoding: plain ASCII and
      // well-formed UTF-8 sequences.
      const unsigned char* run = p_;
      for (;;) {
        // This stops before a block holding a special byte, or when fewer than eight bytes are
        // left; the table loop then finds the exact spot.
        skip_plain_words();
        while (p_ < end_ && kPlain[*p_]) ++p_;
        if (p_ == end_ || *p_ < 0x80) break;
        const std::size_t length = utf8_sequence();
        if (length == 0) return false;
        p_ += length;
      }
      out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p_ - run));
      if (p_ == end_) return false;
      const unsigned char c = *p_;
      if (c == '"') {
        ++p_;
        return true;
      }
      if (c != '\\') return false;  // a raw control character
      if (++p_ == end_) return false;
      switch (*p_++) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          std::uint32_t code;
          if (!hex4(code)) return false;
          if (code >= 0xDC00 && code <= 0xDFFF) return false;  // a low surrogate first
          if (code >= 0xD800 && code <= 0xDBFF) {
            std::uint32_t low;
            if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
            p_ += 2;
            if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
          }
          append_utf8(out, code);
          break;
        }
        default: return false;
      }
    }
  }

  bool number_into(json& out) {
    const unsigned char* start = p_;
    const bool negative = *p_ == '-';
    if (negative) ++p_;
    if (p_ == end_) return false;
    // A leading zero stands alone: in "01" the 1 is left over and the caller refuses it.
    if (*p_ == '0') {
      ++p_;
    } else if (*p_ >= '1' && *p_ <= '9') {
      while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    } else {
      return false;
    }
    const unsigned char* integer_end = p_;
    bool is_float = false;
    if (p_ < end_ && *p_ == '.') {
      is_float = true;
      ++p_;
      if (p_ == end_ || *p_ < '0' || *p_ > '9') return false;
      while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      is_float = true;
      ++p_;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ == end_ || *p_ < '0' || *p_ > '9') return false;
      while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    }
    if (!is_float) {
      // Integers that fit stay exact; larger ones become doubles, as in nlohmann.
      std::uint64_t magnitude = 0;
      bool fits = true;
      for (const unsigned char* d = start + (negative ? 1 : 0); d < integer_end; ++d) {
        const unsigned digit = *d - '0';
        // Tests before multiplying, so magnitude never wraps. At 1844674407370955161 a next digit
        // of 5 gives exactly 2^64 - 1 and fits; a 6 does not.
        if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
          fits = false;
          break;
        }
        magnitude = magnitude * 10 + digit;
      }
      if (fits && !negative) {
        out = magnitude;
        return true;
      }
      // 2^63 has no positive int64_t form to negate, so it maps straight to the minimum. "-0"
      // becomes a signed 0, and anything below -2^63 falls through to the double.
      if (fits && negative && magnitude <= std::uint64_t{1} << 63) {
        out = magnitude == std::uint64_t{1} << 63 ? std::numeric_limits<std::int64_t>::min()
                                                  : -static_cast<std::int64_t>(magnitude);
        return true;
      }
    }
    // strtod_l needs a terminating NUL, which a string_view does not promise, hence the copy.
    const std::string token(reinterpret_cast<const char*>(start), static_cast<std::size_t>(p_ - start));
    const double value = strtod_l(token.c_str(), nullptr, c_locale());
    // "1e999" reads as infinity and is refused; an underflow such as "1e-999" stays finite and
    // passes.
    if (!std::isfinite(value)) return false;
    out = value;
    return true;
  }

  const unsigned char* p_;
  const unsigned char* end_;
  int depth_ = 0;
  const int max_depth_;
};

}  // namespace

std::optional<json> read_json(std::string_view text, int max_depth) {
  try {
    return Reader(text, max_depth).read();
  } catch (const std::exception&) {  // out of memory
    return std::nullopt;
  }
}

}  // namespace brindle::ipc
