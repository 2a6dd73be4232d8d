#pragma once
// TikTok sign-in: the state the pages see, and the authorisation link of a
// PKCE sign-in (the verifier never leaves the engine; the link carries only
// its SHA-256).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json_util.h"

namespace vey {

struct Account {
  std::string username;
  std::string display_name;
  std::string avatar_url;
};

struct AuthState {
  std::string status = "signed_out";  // signed_out, connecting, connected, error, expired, unverified, unavailable
  std::string message;
  std::optional<std::string> api_url;
  std::optional<Account> account;
};

AuthState signed_out_state();
json auth_json(const AuthState& auth);
// Only lasting states are kept: a sign-in under way does not survive a restart.
json auth_file_json(const AuthState& auth);
AuthState auth_from_file(const json& file);

struct SignIn {
  std::string state;      // 43 characters of A-Z a-z 0-9 - _
  std::string verifier;   // 64 characters, kept by the engine only
  std::string challenge;  // 64 hexadecimal digits: SHA-256 of the verifier
  std::string redirect_uri;  // the loopback callback the link names
  std::string link;
  bool code_taken = false;  // a code came back: any later callback of this sign-in is refused
};

// Base64url without padding of `bytes` random bytes from the system's CSPRNG.
std::string random_token(std::size_t bytes);
std::string sha256_hex(std::string_view text);

SignIn new_sign_in(std::string_view host, std::string_view client_key, std::uint16_t port);

// Compares two secrets in time that depends only on their length.
bool same_secret(std::string_view a, std::string_view b);

}  // namespace vey
