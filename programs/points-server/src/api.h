#pragma once
// The HTTP API (API.md) as a pure function of the request, over a Storage:
// the listener only moves bytes.
#include <optional>
#include <string>
#include <string_view>

#include "storage.h"

namespace points {

struct ApiRequest {
  std::string method;  // "GET", "POST", …
  std::string target;  // path and query, as sent
  std::string authorization;  // the Authorization header, or empty
  std::string body;
};

struct ApiReply {
  int status = 200;
  std::string body;  // JSON
};

inline constexpr std::size_t kMaxBodyBytes = 64 * 1024;
inline constexpr std::size_t kMaxEventsBodyBytes = 1024 * 1024;
inline constexpr std::size_t kMaxEventsPerBatch = 2'000;
inline constexpr int kMaxSearchResults = 40;

class SignInService;

// `sign_in`: the TikTok sign-in routes under "/v1/sign-in/"; they answer 503
// when the server has no client secret.
ApiReply handle_request(Storage& storage, const ApiRequest& request, SignInService* sign_in = nullptr);

// Decided from the request line and headers alone, before a byte of the
// body is read: the refusal to answer at once (a key that does not open the
// streamer's path: a stranger can make the server neither wait for nor hold
// a body), else the largest body the route takes.
struct BodyAdmission {
  std::optional<ApiReply> refusal;
  std::size_t body_limit = kMaxBodyBytes;
};
BodyAdmission admit_body(Storage& storage, std::string_view target, std::string_view authorization);

// Rules shared with the tests.
bool valid_streamer(std::string_view name);
bool valid_operation_id(std::string_view id);

}  // namespace points
