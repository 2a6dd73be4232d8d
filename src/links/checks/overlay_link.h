#pragma once
// Checks of the links to the hosted overlay pages before they reach the
// clipboard or the browser. The checks only decide yes or no: callers always
// pass on the text exactly as the page sent it.
#include <expected>
#include <string>
#include <string_view>

#include "links/form_urlencoded.h"

namespace brindle {

inline constexpr std::string_view kAlertLinkError = "Lien d’alerte invalide.";

// The strict form: https on the overlay host, exactly `path`, exactly one
// `streamer` and one `token` pair. Success, or "Lien d’alerte invalide.".
std::expected<void, std::string> check_follow_alert_link(std::string_view link, std::string_view path,
                                                        std::string_view overlay_host);

// The general test of `overlay_link` (strict road included). `from_main`:
// the calling window is "main" (else "overlay-last-follow").
std::expected<void, std::string> check_overlay_link(std::string_view link, bool from_main,
                                                   std::string_view overlay_host);

// A byte other than a–z, 0–9, "_" and "." (the streamer-name alphabet).
bool has_byte_outside_lower_ident(std::string_view text);
// An access token: "ovl_" and 43 bytes of letters, digits, "-" and "_".
bool is_overlay_token(std::string_view value);

}  // namespace brindle
