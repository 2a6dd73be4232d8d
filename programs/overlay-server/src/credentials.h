#pragma once
// The two query pairs that open an overlay: the streamer's user name and the
// overlay access token. Only their form is judged here; whether the token
// opens that streamer's overlay is the store's question.
#include <string>
#include <string_view>
#include <variant>

#include "request_target.h"

namespace overlay_server {

inline constexpr std::size_t kMaxStreamerLength = 64;
inline constexpr std::string_view kTokenPrefix = "ovl_";
inline constexpr std::size_t kTokenLength = 47;

// 1 to 64 bytes of a-z, 0-9, "." and "_".
bool is_streamer_name(std::string_view text);

// "ovl_" and 43 bytes of A-Z, a-z, 0-9, "_" and "-".
bool is_access_token(std::string_view text);

// A publish key: "vpk_" and 43 bytes of A-Z, a-z, 0-9, "_" and "-". It lets
// one streamer's studio write that streamer's overlays and nothing else.
inline constexpr std::string_view kPublishKeyPrefix = "vpk_";
bool is_publish_key(std::string_view text);

struct Credentials {
  std::string streamer;
  std::string token;
};

enum class CredentialProblem {
  missing,    // no `streamer` or no `token` pair
  ambiguous,  // a name given twice: the server never picks one
  malformed,  // a value outside its form
};

// Exactly one `streamer` and one `token`, each of its form. Other pairs
// (`after` on the card feed, visual settings on legacy links) are not
// looked at here.
std::variant<Credentials, CredentialProblem> read_credentials(const FormPairs& pairs);

}  // namespace overlay_server
