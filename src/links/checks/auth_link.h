#pragma once
// The sign-in link the engine hands back for "auth_begin". The shell opens it
// in the user's browser only when every rule below holds: it must lead to the
// platform's own authorisation page, with exactly the parameters of a PKCE
// sign-in, and bring the user back to the engine's loopback callback. Anything
// else could send the user somewhere else with the studio's blessing.
#include <map>
#include <span>
#include <string>
#include <string_view>

namespace brindle::links {

inline constexpr std::size_t MAX_AUTH_LINK_BYTES = 8192;

// Valid or not; no reason is given (every failure gets the same answer).
// `signin_host` is the platform's sign-in host, a deployment setting.
bool check_authorization_link(std::string_view link, std::string_view signin_host);
// The same against the studio's configured sign-in host.
bool check_authorization_link(std::string_view link);

// True when at least one of `names` is not a key of `pairs`.
bool missing_auth_param(std::span<const std::string_view> names,
                        const std::map<std::string, std::string, std::less<>>& pairs);

// "Lien de connexion TikTok invalide."
std::string auth_link_error();

}  // namespace brindle::links
