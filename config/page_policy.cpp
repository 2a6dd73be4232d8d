/*
 * Prepares one HTML response: placeholders in the page are swapped for random numbers, and the
 * same numbers go into a copy of the policy together with the hashes passed in. Only script-src
 * and style-src are extended, and the result is serialized into header text.
 */
#include "config/page_policy.h"

#include <sys/random.h>

namespace brindle {

namespace {

std::vector<std::string> replace_nonces(std::string& html, std::string_view placeholder,
                                        std::uint64_t (*random64)()) {
  std::vector<std::string> nonces;
  std::size_t pos = 0;
  while ((pos = html.find(placeholder, pos)) != std::string::npos) {
    // Each occurrence draws its own number, so two script tags get two nonces. The search resumes
    // after the inserted digits.
    std::string nonce = std::to_string(random64());
    html.replace(pos, placeholder.size(), nonce);
    pos += nonce.size();
    nonces.push_back(std::move(nonce));
  }
  return nonces;
}

void extend(CspDirective& directive, const std::vector<std::string>& nonces, const std::vector<std::string>& hashes) {
  // Leaving early matters for style-src: browsers ignore 'unsafe-inline' once a nonce or hash is
  // listed.
  if (nonces.empty() && hashes.empty()) return;
  bool has_self = false;
  for (const auto& s : directive.sources) has_self |= s == "'self'";
  if (!has_self) directive.sources.insert(directive.sources.begin(), "'self'");
  for (const auto& n : nonces) directive.sources.push_back("'nonce-" + n + "'");
  for (const auto& h : hashes) directive.sources.push_back(h);
}

}  // namespace

ServedPage prepare_html_page(std::string html, const std::vector<CspDirective>& policy,
                             const std::vector<HashRecord>& hashes, std::uint64_t (*random64)()) {
  std::vector<std::string> script_hashes, style_hashes;
  for (const auto& h : hashes)
    (h.kind == HashRecord::Kind::Script ? script_hashes : style_hashes).emplace_back(h.source);
  auto script_nonces = replace_nonces(html, kScriptNoncePlaceholder, random64);
  auto style_nonces = replace_nonces(html, kStyleNoncePlaceholder, random64);
  // Copied because the nonces belong to this response alone and must not build up in the caller's
  // policy.
  std::vector<CspDirective> directives = policy;
  for (auto& d : directives) {
    if (d.name == "script-src") extend(d, script_nonces, script_hashes);
    if (d.name == "style-src") extend(d, style_nonces, style_hashes);
  }
  return ServedPage{std::move(html), serialize_csp(directives)};
}

std::uint64_t system_random64() {
  std::uint64_t value = 0;
  // Only a signal can cut a blocking getrandom short; ask again.
  while (getrandom(&value, sizeof value, 0) != static_cast<ssize_t>(sizeof value)) {
  }
  return value;
}

}  // namespace brindle
