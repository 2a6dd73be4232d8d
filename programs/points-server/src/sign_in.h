#pragma once
// The studio's TikTok sign-in, finished here rather than on the streamer's
// computer: the studio hands over the authorisation code (with its PKCE
// verifier), this server adds the client secret, which never leaves it, asks
// TikTok for the tokens and the account, and answers both. Refreshing and
// revoking go the same way, since both need the secret too.
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "api.h"

namespace points {

struct SignInOptions {
  std::string client_key;
  std::string client_secret;
  // Base address of TikTok's API ("https://open.tiktokapis.com"); plain
  // http only towards this computer (tests).
  std::string upstream = "https://open.tiktokapis.com";
};

struct UpstreamReply {
  long status = 0;  // 0: no answer at all
  std::string body;
};

// The two kinds of calls made to TikTok.
class Upstream {
 public:
  virtual ~Upstream() = default;
  virtual UpstreamReply post_form(const std::string& path, const std::string& form) = 0;
  virtual UpstreamReply get(const std::string& path_and_query, const std::string& bearer) = 0;
};

// Over libcurl, bounded in time and size, no redirects.
std::unique_ptr<Upstream> make_curl_upstream(const std::string& base_url);

// Checks the upstream address: https, or http to a loopback host.
bool valid_upstream(const std::string& base_url);

class SignInService {
 public:
  SignInService(SignInOptions options, std::unique_ptr<Upstream> upstream);

  // "token", "refresh" or "revoke", with the request's JSON body.
  ApiReply handle(const std::string& route, const std::string& body);

  // From then on, a completed sign-in ("token") also answers a new key of
  // the verified account's streamer (`points_key`): the account was just
  // read from TikTok with the new token, which is the proof a streamer key
  // needs. Refreshing gives none.
  void hand_out_keys(Storage* storage) { keys_ = storage; }

 private:
  ApiReply exchange(const json& body);
  ApiReply refresh(const json& body);
  ApiReply revoke(const json& body);
  // Tokens answered by TikTok, completed with the account they belong to.
  ApiReply tokens_with_account(const UpstreamReply& token_reply);
  // Remembers a code; false when it was already presented.
  bool first_use(const std::string& code);

  ApiReply with_points_key(ApiReply answer);

  SignInOptions options_;
  std::unique_ptr<Upstream> upstream_;
  Storage* keys_ = nullptr;
  std::mutex mutex_;
  // Digests of the codes already exchanged, with when; a code lives minutes
  // at TikTok, so an hour of memory covers any replay.
  std::map<std::string, std::chrono::steady_clock::time_point> used_codes_;
};

}  // namespace points
