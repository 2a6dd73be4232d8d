#pragma once
// A stand-in for TikTok's API on loopback (plain HTTP): the token endpoint
// (codes and refresh tokens), the user information endpoint and token
// revocation. It records every call so tests can see what reached "TikTok",
// and it checks the client key and secret, and the PKCE verifier against the
// challenge the test registered with the code.
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace points::testing {

struct FakeUser {
  std::string open_id, username, display_name, avatar_url;
};

struct FakeCall {
  std::string path;  // without the query
  std::map<std::string, std::string> form;
  std::string bearer;
};

class FakeTiktok {
 public:
  FakeTiktok(std::string client_key, std::string client_secret);
  ~FakeTiktok();
  FakeTiktok(const FakeTiktok&) = delete;
  FakeTiktok& operator=(const FakeTiktok&) = delete;

  unsigned short port() const { return port_; }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // A code the browser would bring back; `challenge` is the link's
  // code_challenge (hex SHA-256 of the verifier).
  void add_code(const std::string& code, const std::string& challenge, FakeUser user);
  // Lifetime of the access tokens issued from now on.
  void set_access_lifetime(long seconds);
  // Refresh tokens are refused from now on (as after a revocation elsewhere).
  void refuse_refresh(bool refuse);

  std::vector<FakeCall> calls() const;
  std::size_t count(const std::string& path) const;
  std::set<std::string> revoked() const;
  // The tokens issued so far, access and refresh.
  std::vector<std::string> issued() const;

 private:
  struct Reply {
    int status;
    std::string body;
  };
  void serve();
  Reply answer(const std::string& method, const std::string& target, const std::string& authorization,
               const std::string& body);
  std::string issue(const FakeUser& user, std::string& refresh_token);

  std::string client_key_, client_secret_;
  mutable std::mutex mutex_;
  std::map<std::string, std::pair<std::string, FakeUser>> codes_;  // code -> challenge, user
  std::map<std::string, FakeUser> access_, refresh_;
  std::set<std::string> revoked_;
  std::vector<std::string> issued_;
  std::vector<FakeCall> calls_;
  long access_lifetime_ = 86'400;
  bool refuse_refresh_ = false;
  unsigned counter_ = 0;

  int listen_fd_ = -1;
  unsigned short port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace points::testing
