#pragma once
// The HTTP API (API.md) as a pure function of the request, over a Storage:
// the listener only moves bytes.
#include <string>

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

// Rules shared with the tests.
bool valid_streamer(std::string_view name);
bool valid_operation_id(std::string_view id);

}  // namespace points
