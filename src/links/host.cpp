/*
 * Turns the host text of a URL into one serialised form, so that different spellings of a host
 * compare equal. parse_host chooses the road: brackets lead to IPv6, an opaque host is only
 * checked and escaped, and anything else is decoded, mapped to ASCII and then read as a domain or,
 * when its last label looks like a number, as IPv4. Each road either returns the finished text or
 * an error, and no state is kept between calls.
 */
#include "links/host.h"

#include <array>
#include <cstdint>
#include <optional>

#include "links/idna.h"
#include "links/percent_encoding.h"

namespace brindle::links {
namespace {

// Numbers above 2^32 all mean "too big" to the callers, so parsing saturates
// there instead of overflowing.
constexpr std::uint64_t kTooBig = std::uint64_t{1} << 33;

bool is_forbidden_host_code_point(unsigned char c) noexcept {
  switch (c) {
    case 0x00: case 0x09: case 0x0A: case 0x0D: case ' ': case '#': case '/': case ':':
    case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

bool is_forbidden_domain_code_point(unsigned char c) noexcept {
  return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// One dot-separated part of an IPv4 address: decimal, octal with a leading
// "0", hexadecimal with "0x". An empty text after the prefix counts as 0.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  unsigned radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    radix = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    // "010" is 8, and "08" is refused because 8 is not an octal digit. A lone "0" stays decimal.
    radix = 8;
    part.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (char ch : part) {
    auto c = static_cast<unsigned char>(ch);
    unsigned digit;
    if (radix == 16) {
      if (!is_ascii_hex_digit(c)) return std::nullopt;
      digit = hex_value(c);
    } else {
      if (c < '0' || c >= '0' + radix) return std::nullopt;
      digit = c - '0';
    }
    // The value is below 2^33 before each step, so times 16 plus a digit still fits easily in 64
    // bits. Later characters are still checked as digits after the limit is reached.
    if (value < kTooBig) value = value * radix + digit;
  }
  return value < kTooBig ? value : kTooBig;
}

// Whether the last label of a domain looks like a number, in which case the
// whole domain must parse as IPv4 ("a.1" is not a valid domain).
bool ends_in_number(std::string_view domain) {
  if (!domain.empty() && domain.back() == '.') {
    domain.remove_suffix(1);
    if (domain.empty()) return false;  // "." alone: one empty part
  }
  std::size_t dot = domain.rfind('.');
  std::string_view last = dot == std::string_view::npos ? domain : domain.substr(dot + 1);
  if (last.empty()) return false;
  bool all_digits = true;
  for (char c : last)
    if (!is_ascii_digit(static_cast<unsigned char>(c))) all_digits = false;
  if (all_digits) return true;
  return parse_ipv4_number(last).has_value();
}

std::expected<std::string, UrlError> parse_ipv4(std::string_view input) {
  std::array<std::uint64_t, 4> numbers{};
  std::size_t count = 0;
  if (!input.empty() && input.back() == '.' && input.size() > 1) input.remove_suffix(1);
  std::size_t start = 0;
  while (true) {
    std::size_t dot = input.find('.', start);
    std::string_view part = input.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // Tested before the store below, so a fifth part is refused and never written past the array.
    if (count == 4) return std::unexpected(UrlError::invalid_ipv4);
    auto n = parse_ipv4_number(part);
    if (!n) return std::unexpected(UrlError::invalid_ipv4);
    numbers[count++] = *n;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  for (std::size_t i = 0; i + 1 < count; ++i)
    if (numbers[i] > 255) return std::unexpected(UrlError::invalid_ipv4);
  std::uint64_t last = numbers[count - 1];
  // The last part fills all the bytes the earlier ones leave: with one part it may go up to 2^32 -
  // 1, with two up to 2^24 - 1, with four up to 255. A saturated number is too large in every
  // case.
  if (last >= (std::uint64_t{1} << (8 * (5 - count)))) return std::unexpected(UrlError::invalid_ipv4);
  std::uint64_t address = last;
  // "192.168.257" has three parts; 257 fills the last two bytes as 1 and 1, which gives
  // 192.168.1.1.
  for (std::size_t i = 0; i + 1 < count; ++i) address += numbers[i] << (8 * (3 - i));

  std::string out;
  out.reserve(15);
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xff);
    if (shift != 0) out.push_back('.');
  }
  return out;
}

std::expected<std::string, UrlError> parse_ipv6(std::string_view in) {
  std::array<std::uint16_t, 8> address{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  // Gives -1 past the end, so the look-ahead below needs no bounds tests.
  auto at = [&](std::size_t i) -> int { return i < in.size() ? static_cast<unsigned char>(in[i]) : -1; };
  const auto fail = std::unexpected(UrlError::invalid_ipv6);

  if (at(p) == ':') {
    if (at(p + 1) != ':') return fail;
    p += 2;
    // The "::" takes up one piece itself, and compress holds the index of the piece after it.
    compress = ++piece;
  }
  while (at(p) != -1) {
    if (piece == 8) return fail;
    // The colon after a piece is consumed further down, so a colon here is the second one of "::".
    // It may occur only once, as two would leave the lengths of the gaps open.
    if (at(p) == ':') {
      if (compress) return fail;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    // Stops after four digits; a fifth is neither ".", ":" nor the end and is refused below.
    while (length < 4 && at(p) != -1 && is_ascii_hex_digit(static_cast<unsigned char>(at(p)))) {
      value = value * 16 + hex_value(static_cast<unsigned char>(at(p)));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      // Trailing dotted IPv4, as in "::ffff:1.2.3.4".
      if (length == 0) return fail;
      // Goes back over the digits just read as hexadecimal, so they can be read again as decimal.
      p -= length;
      // The IPv4 address fills two pieces, so at most six may come before it.
      if (piece > 6) return fail;
      int numbers_seen = 0;
      while (at(p) != -1) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) ++p;
          else return fail;
        }
        if (at(p) == -1 || !is_ascii_digit(static_cast<unsigned char>(at(p)))) return fail;
        while (at(p) != -1 && is_ascii_digit(static_cast<unsigned char>(at(p)))) {
          int number = at(p) - '0';
          // -1 means no digit has been read yet. A 0 followed by another digit is a leading zero,
          // which is refused here, unlike in parse_ipv4.
          if (ipv4_piece == -1) ipv4_piece = number;
          else if (ipv4_piece == 0) return fail;
          else ipv4_piece = ipv4_piece * 10 + number;
          if (ipv4_piece > 255) return fail;
          ++p;
        }
        // Two numbers share a piece: "1.2" gives 1 * 0x100 + 2 = 0x0102.
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return fail;
      break;
    }
    if (at(p) == ':') {
      ++p;
      // Refuses a single colon at the end, as in "1:", while "1::" still has its second colon
      // here.
      if (at(p) == -1) return fail;
    } else if (at(p) != -1) {
      return fail;
    }
    address[piece++] = static_cast<std::uint16_t>(value);
  }
  if (compress) {
    // Moves the pieces read after "::" to the end, last one first, and leaves zeros in the gap.
    // For "1::2", compress is 2 and piece is 3, so one swap moves the 2 from index 2 to index 7.
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return fail;
  }

  // Serialise: the first longest run of two or more zero pieces becomes "::".
  std::optional<std::size_t> zero_run;
  // Starting at 1 keeps a single zero piece as "0", and the strict comparison below keeps the
  // first of equal runs: 1:0:0:2:3:0:0:4 becomes 1::2:3:0:0:4.
  std::size_t best = 1;
  for (std::size_t i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best) {
      best = j - i;
      zero_run = i;
    }
    i = j;
  }
  static constexpr char kHexLower[] = "0123456789abcdef";
  std::string out = "[";
  bool ignore0 = false;
  for (std::size_t i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (zero_run && *zero_run == i) {
      // After an earlier piece one colon is already written, so only a run at the very start needs
      // both.
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    unsigned v = address[i];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      unsigned d = (v >> shift) & 0xf;
      // Drops leading zeros but keeps the last digit, so 0x0db8 gives "db8" and 0 gives "0".
      if (d != 0 || started || shift == 0) {
        out.push_back(kHexLower[d]);
        started = true;
      }
    }
    if (i != 7) out.push_back(':');
  }
  out.push_back(']');
  return out;
}

// No decoding or lower-casing: existing percent escapes stay as written, and an empty host is
// accepted.
std::expected<std::string, UrlError> parse_opaque_host(std::string_view input) {
  for (char c : input)
    if (is_forbidden_host_code_point(static_cast<unsigned char>(c))) return std::unexpected(UrlError::invalid_host);
  std::string out;
  out.reserve(input.size());
  append_encoded(out, input, EncodeSet::c0_control);
  return out;
}

}  // namespace

std::expected<std::string, UrlError> parse_host(std::string_view input, bool is_opaque) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']' || input.size() < 2) return std::unexpected(UrlError::invalid_ipv6);
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  if (is_opaque) return parse_opaque_host(input);
  if (input.empty()) return std::unexpected(UrlError::missing_host);

  // Decoding comes first so that escapes cannot hide a character from the later steps:
  // "%65xample.com" becomes "example.com", and "a%2Fb" becomes "a/b" and is refused by the loop
  // below. Only one round is decoded; a "%" that remains, as from "%2541", is refused too.
  std::string domain = utf8_with_replacement(percent_decode(input));
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return std::unexpected(UrlError::invalid_domain);
  for (char c : *ascii)
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) return std::unexpected(UrlError::invalid_host);
  // Looks at the mapped text, so "%31%32%37.1" is also read as IPv4 and gives 127.0.0.1.
  if (ends_in_number(*ascii)) return parse_ipv4(*ascii);
  return std::move(*ascii);
}

}  // namespace brindle::links
