/*
 * Checks the form of streamer names, access tokens and publish keys byte by byte, and draws one
 * streamer and token pair out of parsed query pairs. Length and prefix are tested before the
 * remaining bytes, and the byte ranges are spelled out so that the locale has no say.
 */
#include "credentials.h"

namespace overlay_server {
namespace {

bool lower_ident_byte(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_'; }

bool token_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

}  // namespace

bool is_streamer_name(std::string_view text) {
  if (text.empty() || text.size() > kMaxStreamerLength) return false;
  for (char c : text) {
    if (!lower_ident_byte(c)) return false;
  }
  return true;
}

bool is_publish_key(std::string_view text) {
  if (text.size() != kPublishKeyPrefix.size() + 43 || !text.starts_with(kPublishKeyPrefix)) return false;
  for (char c : text.substr(kPublishKeyPrefix.size())) {
    if (!token_byte(c)) return false;
  }
  return true;
}

bool is_access_token(std::string_view text) {
  // The fixed length covers the prefix: 4 bytes of "ovl_" and 43 more make 47.
  if (text.size() != kTokenLength || !text.starts_with(kTokenPrefix)) return false;
  for (char c : text.substr(kTokenPrefix.size())) {
    if (!token_byte(c)) return false;
  }
  return true;
}

std::variant<Credentials, CredentialProblem> read_credentials(const FormPairs& pairs) {
  const auto streamers = values_named(pairs, "streamer");
  const auto tokens = values_named(pairs, "token");
  // Absence is judged before repetition, so two streamers without a token are missing, not
  // ambiguous. Both tests must come before front(), which needs a non-empty list.
  if (streamers.empty() || tokens.empty()) return CredentialProblem::missing;
  if (streamers.size() > 1 || tokens.size() > 1) return CredentialProblem::ambiguous;
  if (!is_streamer_name(streamers.front()) || !is_access_token(tokens.front())) return CredentialProblem::malformed;
  return Credentials{std::string(streamers.front()), std::string(tokens.front())};
}

}  // namespace overlay_server
