/*
 * Converts one label between UTF-8 and Punycode in both directions, with a vector of code points
 * in between. Encoder and decoder keep the same running state: a current code point n, a position
 * counter, and a bias that adapt recomputes after each insertion. The threshold formula and adapt
 * must stay the same for both, or decoding no longer undoes encoding. The counters are 64-bit and
 * checked against a 32-bit limit, so overflow gives nullopt instead of wrapping.
 */
#include "links/punycode.h"

#include <cstdint>
#include <vector>

namespace brindle::links {
namespace {

constexpr std::uint32_t kBase = 36, kTMin = 1, kTMax = 26, kSkew = 38, kDamp = 700;
constexpr std::uint32_t kInitialBias = 72, kInitialN = 128;
constexpr std::uint64_t kLimit = 0xFFFFFFFFu;

// The bias follows the size of the last delta, so that the next one takes few digits. The first
// delta gets stronger damping: 745 with 6 points gives 745 / 700 = 1, then a bias of 36 * 1 / 39 =
// 0.
std::uint32_t adapt(std::uint64_t delta, std::uint64_t points, bool first) {
  delta = first ? delta / kDamp : delta / 2;
  delta += delta / points;
  std::uint32_t k = 0;
  while (delta > ((kBase - kTMin) * kTMax) / 2) {
    delta /= kBase - kTMin;
    k += kBase;
  }
  return static_cast<std::uint32_t>(k + (kBase - kTMin + 1) * delta / (delta + kSkew));
}

char digit(std::uint64_t d) { return static_cast<char>(d < 26 ? 'a' + d : '0' + (d - 26)); }

// Needs well-formed UTF-8: the lead byte alone sets the length, and only the bounds check stops a
// cut-off tail from being read past the end.
std::vector<std::uint32_t> code_points(std::string_view s) {
  std::vector<std::uint32_t> out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    std::size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    std::uint32_t cp = n == 1 ? b : n == 2 ? (b & 0x1Fu) : n == 3 ? (b & 0x0Fu) : (b & 0x07u);
    for (std::size_t k = 1; k < n && i + k < s.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3Fu);
    out.push_back(cp);
    i += n;
  }
  return out;
}

// Letter case makes no difference; kBase marks an invalid character, which the decoder rejects.
std::uint32_t digit_value(char c) {
  if (c >= '0' && c <= '9') return static_cast<std::uint32_t>(c - '0') + 26;
  if (c >= 'a' && c <= 'z') return static_cast<std::uint32_t>(c - 'a');
  if (c >= 'A' && c <= 'Z') return static_cast<std::uint32_t>(c - 'A');
  return kBase;
}

void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

std::optional<std::string> punycode_decode(std::string_view ascii) {
  std::vector<std::uint32_t> out;
  // The last hyphen is the separator, since the basic part may hold hyphens itself. Without one,
  // the whole text is digits.
  std::size_t basic_end = ascii.rfind('-');
  std::size_t in = 0;
  if (basic_end != std::string_view::npos) {
    for (std::size_t j = 0; j < basic_end; ++j) {
      auto c = static_cast<unsigned char>(ascii[j]);
      if (c >= 0x80) return std::nullopt;
      out.push_back(c);
    }
    in = basic_end + 1;
  }
  std::uint64_t n = kInitialN;
  std::uint64_t i = 0;
  std::uint32_t bias = kInitialBias;
  while (in < ascii.size()) {
    const std::uint64_t old_i = i;
    std::uint64_t w = 1;
    for (std::uint32_t k = kBase;; k += kBase) {
      if (in >= ascii.size()) return std::nullopt;
      const std::uint32_t d = digit_value(ascii[in++]);
      if (d >= kBase) return std::nullopt;
      i += d * w;
      // w was at most kLimit before this step, so d * w cannot wrap in 64 bits and checking
      // afterwards is enough.
      if (i > kLimit) return std::nullopt;
      const std::uint32_t t = k <= bias ? kTMin : (k >= bias + kTMax ? kTMax : k - bias);
      if (d < t) break;
      w *= kBase - t;
      if (w > kLimit) return std::nullopt;
    }
    const std::uint64_t length = out.size() + 1;
    bias = adapt(i - old_i, length, old_i == 0);
    // i counts insertion slots over repeated passes: "bcher-kva" yields 10 + 21 * 35 = 745, which
    // over 6 slots is 124 passes (n = 252, "ü") and slot 1, giving "bücher".
    n += i / length;
    i %= length;
    if (n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF) || n < 0x80) return std::nullopt;
    out.insert(out.begin() + static_cast<std::ptrdiff_t>(i), static_cast<std::uint32_t>(n));
    ++i;
  }
  std::string utf8;
  utf8.reserve(out.size() * 2);
  for (std::uint32_t cp : out) append_utf8(utf8, cp);
  return utf8;
}

std::optional<std::string> punycode_encode(std::string_view utf8_label) {
  const std::vector<std::uint32_t> input = code_points(utf8_label);
  std::string out;
  for (std::uint32_t c : input)
    if (c < 0x80) out.push_back(static_cast<char>(c));
  const std::uint64_t basic = out.size();
  std::uint64_t handled = basic;
  // An all-ASCII label therefore ends in a hyphen: "abc" becomes "abc-".
  if (basic > 0) out.push_back('-');

  std::uint32_t n = kInitialN;
  std::uint64_t delta = 0;
  std::uint32_t bias = kInitialBias;
  while (handled < input.size()) {
    std::uint32_t m = 0xFFFFFFFFu;
    for (std::uint32_t c : input)
      if (c >= n && c < m) m = c;
    delta += static_cast<std::uint64_t>(m - n) * (handled + 1);
    if (delta > kLimit) return std::nullopt;
    n = m;
    for (std::uint32_t c : input) {
      // Smaller code points are already placed, so each one is a slot to step over.
      if (c < n && ++delta > kLimit) return std::nullopt;
      if (c != n) continue;
      std::uint64_t q = delta;
      for (std::uint32_t k = kBase;; k += kBase) {
        std::uint32_t t = k <= bias ? kTMin : (k >= bias + kTMax ? kTMax : k - bias);
        if (q < t) break;
        out.push_back(digit(t + (q - t) % (kBase - t)));
        q = (q - t) / (kBase - t);
      }
      out.push_back(digit(q));
      bias = adapt(delta, handled + 1, handled == basic);
      delta = 0;
      ++handled;
    }
    ++delta;
    ++n;
  }
  return out;
}

}  // namespace brindle::links
