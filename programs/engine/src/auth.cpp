/*
 * Converts the sign-in state to and from JSON and creates the one-time values of a sign-in. The
 * state has two JSON forms: auth_json includes the message, while auth_file_json drops it and
 * keeps just what auth_from_file can restore. new_sign_in draws its secrets from random_token and
 * hashes the verifier with sha256_hex. A failing random source or digest throws, so no sign-in is
 * ever built on weak values.
 */
#include "auth.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <stdexcept>

#include "texts.h"
#include "urls.h"

namespace vey {

AuthState signed_out_state() {
  AuthState out;
  out.message = std::string(texts::kAuthSignedOut);
  return out;
}

json auth_json(const AuthState& auth) {
  json out{{"status", auth.status}, {"message", auth.message}};
  out["api_url"] = auth.api_url ? json(*auth.api_url) : json(nullptr);
  if (auth.account) {
    out["account"] = json{{"username", auth.account->username},
                          {"display_name", auth.account->display_name},
                          {"avatar_url", auth.account->avatar_url}};
  } else {
    out["account"] = nullptr;
  }
  return out;
}

// States that do not last give an empty object, which auth_from_file reads back as signed out.
json auth_file_json(const AuthState& auth) {
  json out = json::object();
  if (auth.account && (auth.status == "connected" || auth.status == "expired" || auth.status == "unavailable")) {
    out = auth_json(auth);
    out.erase("message");
    // A server that cannot be reached is a passing state: next time the
    // tokens are tried again.
    if (auth.status == "unavailable") out["status"] = "connected";
  }
  return out;
}

// Restores everything or nothing: an unknown status, or an account without its two names, gives
// the signed-out state. A missing avatar or api_url is tolerated.
AuthState auth_from_file(const json& file) {
  AuthState out = signed_out_state();
  const json* status = member(file, "status");
  const json* account = member(file, "account");
  if (!status || !status->is_string() || !account || !account->is_object()) return out;
  const std::string value = status->get<std::string>();
  if (value != "connected" && value != "expired") return out;
  const json* username = member(*account, "username");
  const json* display = member(*account, "display_name");
  const json* avatar = member(*account, "avatar_url");
  if (!username || !username->is_string() || !display || !display->is_string()) return out;
  out.status = value;
  out.account = Account{username->get<std::string>(), display->get<std::string>(),
                        avatar && avatar->is_string() ? avatar->get<std::string>() : std::string()};
  if (const json* api = member(file, "api_url"); api && api->is_string()) out.api_url = api->get<std::string>();
  out.message.clear();
  return out;
}

// Regroups the bytes into 6-bit characters. 32 bytes are 256 bits: 42 full characters and 4 bits
// over, which make the 43rd. At most 13 bits are pending at once, so older ones may fall off the
// top of the 32-bit buffer; the mask hides them.
std::string random_token(std::size_t bytes) {
  std::string raw(bytes, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(raw.size())) != 1) {
    throw std::runtime_error("random source unavailable");
  }
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  std::uint32_t buffer = 0;
  int bits = 0;
  for (unsigned char c : raw) {
    buffer = (buffer << 8) | c;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out.push_back(kAlphabet[(buffer >> bits) & 0x3F]);
    }
  }
  // The leftover bits are moved to the top of a last group and filled with zeros. 48 bytes (384
  // bits) divide evenly into 64 characters and skip this.
  if (bits > 0) out.push_back(kAlphabet[(buffer << (6 - bits)) & 0x3F]);
  return out;
}

std::string sha256_hex(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("sha256 unavailable");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0x0F]);
  }
  return out;
}

SignIn new_sign_in(std::string_view host, std::string_view client_key, std::uint16_t port) {
  SignIn out;
  out.state = random_token(32);     // 43 characters
  out.verifier = random_token(48);  // 64 characters, within PKCE's 43-128
  // The hash covers the 64 characters of the verifier's text, not the 48 random bytes behind them.
  out.challenge = sha256_hex(out.verifier);
  const std::string redirect = "http://127.0.0.1:" + std::to_string(port) + "/callback/";
  out.redirect_uri = redirect;
  // State and challenge go in unescaped because their alphabets hold only URL-safe characters; the
  // other values need encoding.
  out.link = "https://" + std::string(host) + "/v2/auth/authorize/?client_key=" + percent_encode(client_key) +
             "&response_type=code&scope=" + percent_encode("user.info.basic,user.info.profile") + "&redirect_uri=" + percent_encode(redirect) +
             "&state=" + out.state + "&code_challenge=" + out.challenge + "&code_challenge_method=S256";
  return out;
}

// Differences are gathered with OR and judged at the end, since an early exit would reveal how
// many leading characters match.
bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace vey
