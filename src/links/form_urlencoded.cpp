/*
 * Turns a query into name and value pairs, keeping their order and repeats. It splits the raw text
 * first and decodes afterwards, so an escaped "&" or "=" stays inside its part.
 */
#include "links/form_urlencoded.h"

#include <algorithm>

#include "links/percent_encoding.h"

namespace brindle::links {
namespace {

std::string decode_component(std::string_view raw) {
  std::string bytes(raw);
  // Must precede percent decoding, so that "a+b%2Bc" becomes "a b+c" and the escaped plus
  // survives.
  std::replace(bytes.begin(), bytes.end(), '+', ' ');
  std::string decoded = percent_decode(bytes);
  if (is_valid_utf8(decoded)) return decoded;
  return utf8_with_replacement(decoded);
}

}  // namespace

FormPairs parse_form_urlencoded(std::string_view input) {
  FormPairs pairs;
  std::size_t start = 0;
  // start passes input.size() only after the last piece, which ends the loop.
  while (start <= input.size()) {
    std::size_t amp = input.find('&', start);
    if (amp == std::string_view::npos) amp = input.size();
    std::string_view piece = input.substr(start, amp - start);
    start = amp + 1;
    if (piece.empty()) continue;
    std::size_t eq = piece.find('=');
    std::string_view name = piece.substr(0, eq);
    std::string_view value = eq == std::string_view::npos ? std::string_view{} : piece.substr(eq + 1);
    pairs.emplace_back(decode_component(name), decode_component(value));
  }
  return pairs;
}

}  // namespace brindle::links
