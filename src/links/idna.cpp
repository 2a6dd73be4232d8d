#include "links/idna.h"

#include <idn2.h>

#include <memory>
#include <vector>

#include "links/percent_encoding.h"
#include "links/punycode.h"

namespace brindle::links {
namespace {

bool is_ascii(std::string_view s) noexcept {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

bool starts_with_ace_prefix(std::string_view label) noexcept {
  return label.size() >= 4 && ascii_lower(static_cast<unsigned char>(label[0])) == 'x' &&
         ascii_lower(static_cast<unsigned char>(label[1])) == 'n' && label[2] == '-' && label[3] == '-';
}

void append_lower(std::string& out, std::string_view s) {
  for (char c : s) out.push_back(static_cast<char>(ascii_lower(static_cast<unsigned char>(c))));
}

// The label separators of UTS #46: "." and the three ideographic/full-width
// full stops that its mapping turns into ".".
std::size_t separator_length(std::string_view s, std::size_t i) noexcept {
  if (s[i] == '.') return 1;
  if (i + 3 > s.size()) return 0;
  std::string_view three = s.substr(i, 3);
  if (three == "\xE3\x80\x82" || three == "\xEF\xBC\x8E" || three == "\xEF\xBD\xA1") return 3;
  return 0;
}

struct Idn2Free {
  void operator()(char* p) const noexcept { idn2_free(p); }
};

struct Idn2Result {
  int rc;
  std::string ascii;
};

Idn2Result run_idn2(std::string_view text) {
  std::string z(text);
  char* raw = nullptr;
  int rc = idn2_to_ascii_8z(z.c_str(), &raw, IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT);
  std::unique_ptr<char, Idn2Free> owned(raw);
  if (rc != IDN2_OK || raw == nullptr) return {rc == IDN2_OK ? IDN2_MALLOC : rc, {}};
  return {rc, std::string(raw)};
}

std::optional<std::string> unicode_label_to_ascii(std::string_view label, int depth);

// An ASCII label starting with "xn--" is only valid when it decodes to a
// label that is already in mapped, normalised form: decoding it and mapping
// the result again must give the same A-label back. `depth` bounds the
// (contrived) chains of labels that map to further A-labels.
std::optional<std::string> a_label_to_ascii(std::string_view label, int depth) {
  if (depth > 2) return std::nullopt;
  std::string lowered;
  append_lower(lowered, label);
  // libidn2's decoder refuses punctuation among the basic code points, which
  // browsers accept, so decoding is done here.
  auto decoded = punycode_decode(std::string_view(lowered).substr(4));
  if (!decoded || decoded->empty()) return std::nullopt;
  // "xn--abc-" decodes to plain ASCII, which needs no mapping; browsers keep
  // such a label as written.
  if (is_ascii(*decoded)) return lowered;
  auto again = unicode_label_to_ascii(*decoded, depth + 1);
  if (!again || *again != lowered) return std::nullopt;
  return lowered;
}

// The mapped (Unicode) form of a piece that libidn2 accepts.
std::optional<std::string> mapped_piece(std::string_view piece) {
  Idn2Result r = run_idn2(piece);
  if (r.rc != IDN2_OK) return std::nullopt;
  if (!starts_with_ace_prefix(r.ascii)) return std::move(r.ascii);
  return punycode_decode(std::string_view(r.ascii).substr(4));
}

bool is_continuation_byte(char c) noexcept { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Cuts a long run of non-ASCII text into chunks libidn2 takes (a few dozen
// bytes each). A cut only goes before a character that libidn2 accepts as a
// label on its own: such a character is no combining mark or joiner, so
// nothing before it composes or joins with it.
std::vector<std::string_view> chunks_of(std::string_view run) {
  constexpr std::size_t kChunk = 48;
  std::vector<std::string_view> out;
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < run.size()) {
    std::size_t next = i + 1;
    while (next < run.size() && is_continuation_byte(run[next])) ++next;
    if (i - start >= kChunk && run_idn2(run.substr(i, next - i)).rc == IDN2_OK) {
      out.push_back(run.substr(start, i - start));
      start = i;
    }
    i = next;
  }
  out.push_back(run.substr(start));
  return out;
}

// libidn2 applies DNS rules that browsers leave out: at most 63 bytes per
// label, no hyphen at either end or in third and fourth place, no ASCII
// punctuation in an internationalised label. Such a label is mapped in pieces
// instead: each run of non-ASCII characters, with the ASCII letter before it
// (a letter may compose with a combining mark that follows), goes through
// libidn2; the ASCII between runs is only lower-cased. Nothing composes across
// the cuts, so the pieces map as the whole label would; the joined label is
// then encoded here.
std::optional<std::string> label_to_ascii_in_pieces(std::string_view label, int depth) {
  std::string mapped;
  std::size_t start = 0;
  while (start < label.size()) {
    auto first = static_cast<unsigned char>(label[start]);
    std::size_t end = start + 1;
    if (first >= 0x80 || (is_ascii_alpha(first) && end < label.size() && static_cast<unsigned char>(label[end]) >= 0x80))
      while (end < label.size() && static_cast<unsigned char>(label[end]) >= 0x80) ++end;
    std::string_view piece = label.substr(start, end - start);
    if (is_ascii(piece)) {
      append_lower(mapped, piece);
    } else {
      for (std::string_view chunk : chunks_of(piece)) {
        auto m = mapped_piece(chunk);
        if (!m) return std::nullopt;
        mapped += *m;
      }
    }
    start = end;
  }
  if (mapped.find('.') != std::string::npos) return std::nullopt;
  if (is_ascii(mapped)) {
    if (starts_with_ace_prefix(mapped)) return a_label_to_ascii(mapped, depth + 1);
    return mapped;
  }
  auto encoded = punycode_encode(mapped);
  if (!encoded) return std::nullopt;
  return "xn--" + *encoded;
}

// A label with non-ASCII characters, through libidn2, or in pieces where
// libidn2 applies a rule that browsers do not.
std::optional<std::string> unicode_label_to_ascii(std::string_view label, int depth) {
  Idn2Result r = run_idn2(label);
  if (r.rc == IDN2_OK) return std::move(r.ascii);
  switch (r.rc) {
    case IDN2_TOO_BIG_LABEL:
    case IDN2_TOO_BIG_DOMAIN:
    case IDN2_PUNYCODE_BIG_OUTPUT:
    case IDN2_HYPHEN_STARTEND:
    case IDN2_2HYPHEN:
    case IDN2_DISALLOWED:
    case IDN2_ALABEL_ROUNDTRIP_FAILED:
      return label_to_ascii_in_pieces(label, depth);
    default:
      return std::nullopt;
  }
}

// Labels go one at a time so that the rules libidn2 applies to a whole name
// never refuse a plain ASCII label sitting next to an internationalised one.
std::optional<std::string> label_to_ascii(std::string_view label) {
  if (label.find('\0') != std::string_view::npos) return std::nullopt;  // NUL is forbidden in hosts anyway
  if (is_ascii(label)) return a_label_to_ascii(label, 0);
  return unicode_label_to_ascii(label, 0);
}

}  // namespace

std::optional<std::string> domain_to_ascii(std::string_view domain) {
  std::string out;
  out.reserve(domain.size());
  std::size_t start = 0;
  for (std::size_t i = 0;; ++i) {
    std::size_t sep = i < domain.size() ? separator_length(domain, i) : 0;
    if (i < domain.size() && sep == 0) continue;
    std::string_view label = domain.substr(start, i - start);
    if (is_ascii(label) && !starts_with_ace_prefix(label)) {
      append_lower(out, label);
    } else {
      auto ascii = label_to_ascii(label);
      if (!ascii) return std::nullopt;
      out += *ascii;
    }
    if (i >= domain.size()) break;
    out.push_back('.');
    start = i + sep;
    i += sep - 1;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace brindle::links
