#include "links/checks/auth_link.h"

#include <array>

#include "config/deployment.h"
#include "links/checks/link_chars.h"
#include "links/form_urlencoded.h"
#include "links/url.h"
#include "main/texts.h"

namespace brindle::links {

namespace {

constexpr std::array<std::string_view, 7> kRequiredParams{
    "client_key", "response_type", "scope", "redirect_uri", "state", "code_challenge", "code_challenge_method"};

constexpr std::size_t kMaxClientKeyBytes = 256;
constexpr std::size_t kMaxScopeBytes = 1024;
constexpr std::size_t kStateBytes = 43;
constexpr std::size_t kCodeChallengeBytes = 64;

bool is_hex(std::string_view text) {
  for (unsigned char c : text) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

// The engine's loopback callback: http://127.0.0.1:<port>/callback/ and
// nothing more.
bool valid_redirect(std::string_view value) {
  auto url = parse_url(value);
  if (!url) return false;
  return url->scheme == "http" && url->host == "127.0.0.1" && url->port && *url->port != 0 &&
         url->path == "/callback/" && url->username.empty() && url->password.empty() && !url->query &&
         !url->fragment;
}

}  // namespace

bool missing_auth_param(std::span<const std::string_view> names,
                        const std::map<std::string, std::string, std::less<>>& pairs) {
  for (auto name : names)
    if (!pairs.contains(name)) return true;
  return false;
}

std::string auth_link_error() { return std::string(texts::auth_link_invalid); }

bool check_authorization_link(std::string_view link) {
  return check_authorization_link(link, deployment::signin_host);
}

bool check_authorization_link(std::string_view link, std::string_view signin_host) {
  // The text itself: bounded, nothing invisible that a parser would skip.
  if (link.size() > MAX_AUTH_LINK_BYTES) return false;
  if (has_white_space(link) || has_control_char(link)) return false;
  // Where it leads: the platform's authorisation page over https, nothing else.
  auto url = parse_url(link);
  if (!url) return false;
  if (url->scheme != "https") return false;
  if (!url->host || *url->host != signin_host) return false;
  if (url->path != "/v2/auth/authorize/") return false;
  if (url->port) return false;  // a written 443 is gone after parsing
  if (!url->username.empty() || !url->password.empty() || url->fragment) return false;

  // What it asks: each parameter once, none empty, no control character once decoded.
  std::map<std::string, std::string, std::less<>> pairs;
  for (auto& [key, value] : parse_form_urlencoded(url->query.value_or(""))) {
    if (value.empty() || has_control_char(value)) return false;
    if (!pairs.emplace(std::move(key), std::move(value)).second) return false;
  }
  if (pairs.size() != kRequiredParams.size() || missing_auth_param(kRequiredParams, pairs)) return false;

  // A PKCE code flow with a well-formed state and challenge.
  if (pairs.at("response_type") != "code") return false;
  if (pairs.at("code_challenge_method") != "S256") return false;
  if (pairs.at("client_key").size() > kMaxClientKeyBytes) return false;
  if (pairs.at("scope").size() > kMaxScopeBytes) return false;
  const auto& state = pairs.at("state");
  if (state.size() != kStateBytes || has_byte_outside_token(state)) return false;
  const auto& challenge = pairs.at("code_challenge");
  if (challenge.size() != kCodeChallengeBytes || !is_hex(challenge)) return false;
  // And it brings the user back to the engine on this machine.
  return valid_redirect(pairs.at("redirect_uri"));
}

}  // namespace brindle::links
