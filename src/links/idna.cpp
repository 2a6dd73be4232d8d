#include "links/idna.h"

#include <unicode/uidna.h>

#include <cstdint>
#include <limits>

#include "links/percent_encoding.h"

namespace brindle::links {
namespace {

// ICU's UTS #46 processing is what browsers use for hosts. One instance is
// shared: it holds no state between calls and may be used from any thread.
const UIDNA* uts46() {
  static const UIDNA* const instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* idna = uidna_openUTS46(
        UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
        &status);
    return U_SUCCESS(status) ? idna : nullptr;
  }();
  return instance;
}

// Errors that ICU reports but that URL hosts do not count: the hyphen rules
// (CheckHyphens is off), and empty or over-long labels and names
// (VerifyDnsLength is off). Every other error refuses the domain.
constexpr std::uint32_t kIgnoredErrors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                         UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                         UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

bool starts_with_ace_prefix(std::string_view label) noexcept {
  return label.size() >= 4 && ascii_lower(static_cast<unsigned char>(label[0])) == 'x' &&
         ascii_lower(static_cast<unsigned char>(label[1])) == 'n' && label[2] == '-' && label[3] == '-';
}

// Plain ASCII with no A-label needs no mapping but lower case, and cannot be
// a bidi domain name: the links the studio makes take this road.
bool needs_no_mapping(std::string_view domain) noexcept {
  std::size_t label_start = 0;
  for (std::size_t i = 0; i <= domain.size(); ++i) {
    if (i < domain.size() && static_cast<unsigned char>(domain[i]) >= 0x80) return false;
    if (i == domain.size() || domain[i] == '.') {
      if (starts_with_ace_prefix(domain.substr(label_start, i - label_start))) return false;
      label_start = i + 1;
    }
  }
  return true;
}

bool has_over_long_ace_label(std::string_view ascii) noexcept {
  std::size_t label_start = 0;
  for (std::size_t i = 0; i <= ascii.size(); ++i) {
    if (i < ascii.size() && ascii[i] != '.') continue;
    std::string_view label = ascii.substr(label_start, i - label_start);
    if (label.size() > kMaxAceLabelLength && starts_with_ace_prefix(label)) return true;
    label_start = i + 1;
  }
  return false;
}

}  // namespace

std::optional<std::string> domain_to_ascii(std::string_view domain) {
  if (needs_no_mapping(domain)) {
    if (domain.empty()) return std::nullopt;
    std::string out(domain);
    for (char& c : out) c = static_cast<char>(ascii_lower(static_cast<unsigned char>(c)));
    return out;
  }
  const UIDNA* idna = uts46();
  if (idna == nullptr || domain.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max() / 8))
    return std::nullopt;
  const auto length = static_cast<std::int32_t>(domain.size());
  // The ASCII form is rarely longer than the UTF-8 input; when it is, ICU
  // says how long it is and the call is made again.
  std::string out(domain.size() + 64, '\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  UErrorCode status = U_ZERO_ERROR;
  std::int32_t written = uidna_nameToASCII_UTF8(idna, domain.data(), length, out.data(),
                                                static_cast<std::int32_t>(out.size()), &info, &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    out.assign(static_cast<std::size_t>(written), '\0');
    info = UIDNA_INFO_INITIALIZER;
    status = U_ZERO_ERROR;
    written = uidna_nameToASCII_UTF8(idna, domain.data(), length, out.data(), static_cast<std::int32_t>(out.size()),
                                     &info, &status);
  }
  // ICU refuses by itself to decode or encode labels far beyond any real
  // name (U_INPUT_TOO_LONG_ERROR, or a Punycode error), which keeps its
  // quadratic Punycode work small.
  if (U_FAILURE(status) || (info.errors & ~kIgnoredErrors) != 0) return std::nullopt;
  out.resize(static_cast<std::size_t>(written));
  if (out.empty() || has_over_long_ace_label(out)) return std::nullopt;
  return out;
}

}  // namespace brindle::links
