// The TikTok sign-in routes of the real points-server binary, against a fake
// TikTok on loopback: the server adds the client secret, which never comes
// back to the studio, a code works once, and refresh and revocation reach
// TikTok with the secret.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "support/fake_tiktok.h"
#include "support/points_client.h"
#include "support/server_process.h"

namespace points::testing {
namespace {

namespace fs = std::filesystem;

const std::string kClientKey = "brindle-desktop";
const std::string kSecret = "s3cr3t-of-the-maker-0123456789";
// 59 characters long; PKCE asks for 43 to 128, so the "short" verifier used further down is
// refused.
const std::string kVerifier = "verifier-0123456789-abcdefghijklmnopqrstuvwxyz-ABCDEFGHIJKL";
// The accepted form: plain HTTP, the loopback address in digits, an explicit port and the path
// /callback/. The malformed cases below each break part of it.
const std::string kRedirect = "http://127.0.0.1:5123/callback/";
const FakeUser kUser{"open-1", "korrin", "Korrin ✨", "https://p16-sign.tiktokcdn.com/korrin.jpeg"};

// Turns a verifier into the form in which the fake TikTok is given it along with a code: 32 digest
// bytes as 64 lower-case hex characters.
std::string sha256_hex(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < length; ++i) {
    // High half first: a byte 0xba gives 11, then 10, written "ba".
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 15]);
  }
  return out;
}

// Puts a points-server between the test and a fake TikTok, with a fresh folder for each test. A
// test registers a code with the fake, passes the fake's address to start(), then sends requests
// through post(), which also checks every reply for the secret.
class SignInRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("points-sign-in-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // The file ends with a line break, as an edited file usually does. TikTok must receive the
    // secret without it, which the first test checks by exact comparison.
    std::ofstream(dir_ / "secret") << kSecret << "\n";
  }
  void TearDown() override {
    server_.reset();
    fs::remove_all(dir_);
  }

  // Without a secret, all the TikTok options are left out and the upstream address is ignored.
  void start(const std::string& upstream, bool with_secret = true) {
    std::vector<std::string> args{"--data-dir", (dir_ / "data").string(), "--listen", "127.0.0.1:0"};
    if (with_secret) {
      args.insert(args.end(), {"--tiktok-client-key", kClientKey, "--tiktok-secret-file", (dir_ / "secret").string(),
                               "--tiktok-api", upstream});
    }
    // The new server is started before the assignment destroys the old one, so a test that starts
    // twice has to reset server_ itself first.
    server_ = std::make_unique<ServerProcess>(args);
    client_ = std::make_unique<Client>("127.0.0.1", server_->port());
  }

  // Sends an empty streamer key: these routes are used before the studio has one.
  Response post(const std::string& route, const json& body) {
    Response r = client_->request("POST", "/v1/sign-in/" + route, "", body);
    // Whatever the answer, the secret is not in it.
    EXPECT_EQ(r.body.dump().find(kSecret), std::string::npos) << r.body.dump();
    return r;
  }

  json exchange_body(const std::string& code) {
    return json{{"code", code}, {"code_verifier", kVerifier}, {"redirect_uri", kRedirect}};
  }

  fs::path dir_;
  std::unique_ptr<ServerProcess> server_;
  std::unique_ptr<Client> client_;
};

// Follows one code through the exchange: the server trades it for tokens, uses the access token to
// read the profile, and returns both in one answer. A second use of the code is refused.
TEST_F(SignInRoutes, CodeBecomesTokensAndTheAccountOnceOnly) {
  FakeTiktok tiktok(kClientKey, kSecret);
  // Ties the code to the hash of kVerifier, so only that verifier can redeem it.
  tiktok.add_code("code-1", sha256_hex(kVerifier), kUser);
  start(tiktok.base_url());

  const Response r = post("token", exchange_body("code-1"));
  ASSERT_EQ(r.status, 200) << r.body.dump();
  // The extra parentheses stop the macro from taking the commas inside the braces as separators
  // between its arguments.
  EXPECT_EQ(r.body["account"], (json{{"open_id", "open-1"},
                                     {"username", "korrin"},
                                     {"display_name", "Korrin ✨"},
                                     {"avatar_url", kUser.avatar_url}}));
  EXPECT_TRUE(r.body["access_token"].is_string());
  EXPECT_TRUE(r.body["refresh_token"].is_string());
  EXPECT_EQ(r.body["expires_in"], 86'400);

  // TikTok received the secret, the verifier and the exact redirect address.
  const auto calls = tiktok.calls();
  // Exactly two calls: the code exchange, then the profile read with the token just obtained.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].form.at("client_secret"), kSecret);
  EXPECT_EQ(calls[0].form.at("code_verifier"), kVerifier);
  EXPECT_EQ(calls[0].form.at("redirect_uri"), kRedirect);
  EXPECT_EQ(calls[0].form.at("grant_type"), "authorization_code");
  EXPECT_EQ(calls[1].path, "/v2/user/info/");
  EXPECT_EQ(calls[1].bearer, r.body["access_token"]);

  // Replayed: refused here, TikTok not even asked.
  const Response again = post("token", exchange_body("code-1"));
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(again.body["error"], "code_used");
  // Still one exchange after the replay, so the 409 came from the server's own record of used
  // codes.
  EXPECT_EQ(tiktok.count("/v2/oauth/token/"), 1u);
}

TEST_F(SignInRoutes, RefusalsAndMalformedRequests) {
  FakeTiktok tiktok(kClientKey, kSecret);
  // Registered with the hash of a different verifier, so the well-formed request below reaches
  // TikTok and is refused there.
  tiktok.add_code("code-2", sha256_hex("another-verifier-0123456789-abcdefghijklmnopqrstuv"), kUser);
  start(tiktok.base_url());

  // A verifier that is not the link's: TikTok refuses, the studio is told so.
  const Response wrong = post("token", exchange_body("code-2"));
  EXPECT_EQ(wrong.status, 401);
  EXPECT_EQ(wrong.body["error"], "sign_in_refused");

  struct Case {
    std::string name;
    json body;
  };
  // All of these are malformed in a way the server can see by itself, down to a code sent as a
  // number instead of a string.
  const std::vector<Case> cases = {
      {"no code", json{{"code_verifier", kVerifier}, {"redirect_uri", kRedirect}}},
      {"code with a space", exchange_body("a b")},
      {"short verifier", json{{"code", "c"}, {"code_verifier", "short"}, {"redirect_uri", kRedirect}}},
      {"redirect elsewhere", json{{"code", "c"}, {"code_verifier", kVerifier}, {"redirect_uri", "https://evil.example/callback/"}}},
      {"redirect without port", json{{"code", "c"}, {"code_verifier", kVerifier}, {"redirect_uri", "http://127.0.0.1/callback/"}}},
      {"redirect by name", json{{"code", "c"}, {"code_verifier", kVerifier}, {"redirect_uri", "http://localhost:5123/callback/"}}},
      {"redirect other path", json{{"code", "c"}, {"code_verifier", kVerifier}, {"redirect_uri", "http://127.0.0.1:5123/x/"}}},
      {"number as code", json{{"code", 5}, {"code_verifier", kVerifier}, {"redirect_uri", kRedirect}}},
  };
  // Taken after the wrong verifier's exchange, which did reach TikTok. The count must not move
  // during the twelve requests that follow.
  const std::size_t before = tiktok.calls().size();
  for (const auto& c : cases) {
    const Response r = post("token", c.body);
    EXPECT_EQ(r.status, 400) << c.name;
  }
  EXPECT_EQ(post("refresh", json{{"refresh_token", ""}}).status, 400);
  EXPECT_EQ(post("revoke", json::object()).status, 400);
  // A known route with the wrong method gives 405, an unknown route 404.
  EXPECT_EQ(client_->request("GET", "/v1/sign-in/token", "").status, 405);
  EXPECT_EQ(post("other", json::object()).status, 404);
  EXPECT_EQ(tiktok.calls().size(), before);
}

// Walks one grant through its life: exchange, refresh, revocation. Each step uses a token returned
// by an earlier one, so the order cannot change.
TEST_F(SignInRoutes, RefreshAndRevokeGoThroughWithTheSecret) {
  FakeTiktok tiktok(kClientKey, kSecret);
  tiktok.add_code("code-3", sha256_hex(kVerifier), kUser);
  start(tiktok.base_url());
  const Response first = post("token", exchange_body("code-3"));
  ASSERT_EQ(first.status, 200);

  const Response refreshed = post("refresh", json{{"refresh_token", first.body["refresh_token"]}});
  ASSERT_EQ(refreshed.status, 200) << refreshed.body.dump();
  EXPECT_NE(refreshed.body["access_token"], first.body["access_token"]);
  EXPECT_EQ(refreshed.body["account"]["username"], "korrin");
  // The last call is a profile read, so a refresh fetches the account again and does not repeat
  // stored details.
  EXPECT_EQ(tiktok.calls().back().path, "/v2/user/info/");
  // A refresh token is used up by its refresh.
  EXPECT_EQ(post("refresh", json{{"refresh_token", first.body["refresh_token"]}}).status, 401);

  const Response revoked = post("revoke", json{{"token", refreshed.body["access_token"]}});
  ASSERT_EQ(revoked.status, 200);
  EXPECT_EQ(revoked.body["revoked"], true);
  EXPECT_TRUE(tiktok.revoked().count(refreshed.body["access_token"].get<std::string>()));
  for (const auto& call : tiktok.calls()) {
    // The profile read is left out because it carries the access token as bearer, not the client
    // secret.
    if (call.path != "/v2/user/info/") EXPECT_EQ(call.form.at("client_secret"), kSecret) << call.path;
  }
  // After revocation the grant's refresh token is dead too.
  EXPECT_EQ(post("refresh", json{{"refresh_token", refreshed.body["refresh_token"]}}).status, 401);
}

// Tells two outages apart: 503 when the server has no TikTok settings, 502 when it has them but
// TikTok cannot be reached.
TEST_F(SignInRoutes, UnconfiguredOrUnreachableTiktok) {
  {
    start("", false);
    const Response off = post("token", exchange_body("code-4"));
    EXPECT_EQ(off.status, 503);
    EXPECT_EQ(off.body["error"], "sign_in_off");
    // Ends the first server before the second start, which uses the same data folder.
    server_.reset();
  }
  // A port nothing listens on (taken from a fake that is gone).
  std::string gone;
  {
    FakeTiktok tiktok(kClientKey, kSecret);
    gone = tiktok.base_url();
  }
  start(gone);
  // The token is made up; nothing is listening to judge it, so the answer depends only on the
  // failed connection.
  const Response down = post("refresh", json{{"refresh_token", "rft.x"}});
  EXPECT_EQ(down.status, 502);
  EXPECT_EQ(down.body["error"], "upstream_unavailable");
}

// Both starts must end with status 2: the first names a plain HTTP address on another host, over
// which the secret would travel unencrypted, the second gives a client key without a secret file.
TEST(SignInSettings, UpstreamMustBeHttpsOrThisComputer) {
  int code = -1;
  const std::string dir = (fs::temp_directory_path() / ("points-sign-in-args-" + std::to_string(::getpid()))).string();
  std::ofstream(dir + ".secret") << kSecret;
  run_tool({"serve", "--data-dir", dir, "--listen", "127.0.0.1:0", "--tiktok-client-key", kClientKey,
            "--tiktok-secret-file", dir + ".secret", "--tiktok-api", "http://open.tiktokapis.com"},
           &code);
  EXPECT_EQ(code, 2);
  run_tool({"serve", "--data-dir", dir, "--listen", "127.0.0.1:0", "--tiktok-client-key", kClientKey}, &code);
  EXPECT_EQ(code, 2);
  // The refused starts may not have created the folder; remove_all accepts a missing path. The
  // secret file lies beside the folder, so it needs its own removal.
  fs::remove_all(dir);
  fs::remove(dir + ".secret");
}

}  // namespace
}  // namespace points::testing
