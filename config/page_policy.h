#pragma once
// The Content-Security-Policy header of an HTML page: the built-in policy plus
// the page's script hashes, with fresh nonces for any placeholder in the page.
#include <string>
#include <vector>

#include "config/app_config.h"
#include "config/embedded_assets.h"

namespace brindle {

// Placeholders a page may carry in a nonce attribute; each occurrence is
// replaced by a fresh random number for every response.
inline constexpr std::string_view kScriptNoncePlaceholder = "__BRINDLE_SCRIPT_NONCE__";
inline constexpr std::string_view kStyleNoncePlaceholder = "__BRINDLE_STYLE_NONCE__";

struct ServedPage {
  std::string html;
  std::string csp;
};

// `random64` supplies the nonces (the system's random source in the shell).
ServedPage prepare_html_page(std::string html, const std::vector<CspDirective>& policy,
                             const std::vector<HashRecord>& hashes, std::uint64_t (*random64)());

std::uint64_t system_random64();

}  // namespace brindle
