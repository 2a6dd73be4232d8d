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

// Byte tests shared by the link checks.
bool has_byte_outside_lower_ident(std::string_view text);
bool has_byte_outside_token(std::string_view text);
// White space (Unicode White_Space) or a control character, read as UTF-8.
bool has_space_or_control(std::string_view text);
// A control character (U+0000–U+001F, U+007F–U+009F), read as UTF-8.
bool has_control_char(std::string_view text);
// An access token: "ovl_" and 43 bytes of letters, digits, "-" and "_".
bool is_overlay_token(std::string_view value);

}  // namespace brindle
