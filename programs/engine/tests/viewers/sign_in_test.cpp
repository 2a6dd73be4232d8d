// The whole sign-in road with the real engine and the real points server
// (over TLS), TikTok played by a fake on loopback: the browser's code is
// exchanged on the server, which alone holds the client secret; the account
// shown is the one TikTok vouches for; tokens are renewed before they expire,
// revoked at sign-out, kept only in the token store and never in the
// journal, the snapshots or any other file.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <fstream>
#include <functional>
#include <regex>
#include <thread>

#include "engine_process.h"
#include "support/fake_tiktok.h"
#include "viewer_fixture.h"

namespace vey::test {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using points::testing::FakeTiktok;
using points::testing::FakeUser;

const std::string kClientKey = "brindle-desktop";
const std::string kSecret = "maker-secret-9f8e7d6c5b4a";
const FakeUser kUser{"open-korrin", "korrin", "Korrin ✨", "https://p16-sign.tiktokcdn.com/korrin.jpeg"};

std::string query_value(const std::string& link, const std::string& key) {
  const std::regex pattern("[?&]" + key + "=([^&]*)");
  std::smatch match;
  return std::regex_search(link, match, pattern) ? match[1].str() : std::string();
}

// A browser coming back to the engine's callback address: the HTTP status,
// or 0 when nothing answers (the listener is closed).
int call_back(std::uint16_t port, const std::string& target) {
  try {
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    socket.connect({asio::ip::make_address("127.0.0.1"), port});
    const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    asio::write(socket, asio::buffer(request));
    std::string response;
    boost::system::error_code ec;
    asio::read(socket, asio::dynamic_buffer(response), ec);
    return response.size() > 12 ? std::stoi(response.substr(9, 3)) : 0;
  } catch (const std::exception&) {
    return 0;
  }
}

struct SignIn {
  std::string state, challenge;
  std::uint16_t port = 0;
};

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

template <class Condition>
bool eventually(Condition condition, std::chrono::seconds limit = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return condition();
}

bool keyring_run() { return std::getenv("VEY_TEST_KEYRING") != nullptr; }

class EngineSignInRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    // The engines of these tests keep their tokens in the file the tests
    // read, whatever keyring the session running them may offer; the
    // keyring's own run (tools/with-keyring.sh) keeps its session.
    if (!keyring_run()) ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    std::ofstream(secret_dir_.path() / "secret") << kSecret << "\n";
    start_points();
  }

  // (Again on the same port after a stop.)
  void start_points() {
    points_.start({"--tiktok-client-key", kClientKey, "--tiktok-secret-file", (secret_dir_.path() / "secret").string(),
                   "--tiktok-api", tiktok_.base_url()});
  }

  std::unique_ptr<EngineProcess> engine() { return std::make_unique<EngineProcess>(points_.engine_dir()); }

  SignIn begin(EngineProcess& engine) {
    const json reply = engine.request("auth_begin", {{"api_url", points_.api_url()}});
    EXPECT_EQ(reply["ok"], true) << reply.dump();
    const std::string link = reply["data"]["authorization_url"];
    SignIn out{query_value(link, "state"), query_value(link, "code_challenge")};
    std::smatch match;
    const std::string redirect = query_value(link, "redirect_uri");
    if (std::regex_search(redirect, match, std::regex("127\\.0\\.0\\.1%3A([0-9]+)"))) {
      out.port = static_cast<std::uint16_t>(std::stoi(match[1].str()));
    }
    return out;
  }

  // Signs in with `code` and waits for the verified account.
  void sign_in(EngineProcess& engine, const std::string& code) {
    const SignIn started = begin(engine);
    tiktok_.add_code(code, started.challenge, kUser);
    const std::size_t from = engine.message_count();
    ASSERT_EQ(call_back(started.port, "/callback/?code=" + code + "&state=" + started.state), 200);
    ASSERT_TRUE(engine.wait_for_snapshot([](const json& s) { return s["auth"]["status"] == "connected"; }, from));
  }

  fs::path token_file() const { return points_.engine_dir() / "tiktok-tokens.json"; }

  // No token issued so far, and no code, appears anywhere but the token file.
  void expect_tokens_only_in_their_store(EngineProcess& engine, const std::vector<std::string>& codes) {
    std::vector<std::string> secrets = tiktok_.issued();
    secrets.insert(secrets.end(), codes.begin(), codes.end());
    secrets.push_back(kSecret);
    ASSERT_FALSE(secrets.empty());
    std::string seen;
    for (const json& message : engine.messages()) seen += message.dump() + "\n";
    seen += engine.error_output();
    for (const auto& entry : fs::recursive_directory_iterator(points_.engine_dir())) {
      if (entry.is_regular_file() && entry.path().filename() != "tiktok-tokens.json") seen += read_file(entry.path());
    }
    for (const auto& secret : secrets) EXPECT_EQ(seen.find(secret), std::string::npos) << secret;
  }

  FakeTiktok tiktok_{kClientKey, kSecret};
  TempDir secret_dir_;
  PointsServerFixture points_;
};

TEST_F(EngineSignInRoad, CodeIsExchangedOnTheServerForTheVerifiedAccount) {
  auto e = engine();
  const SignIn started = begin(*e);
  ASSERT_NE(started.port, 0);
  tiktok_.add_code("code-A", started.challenge, kUser);

  // Another state: turned away, the sign-in keeps waiting, TikTok is not asked.
  EXPECT_EQ(call_back(started.port, "/callback/?code=code-A&state=" + std::string(43, 'x')), 400);
  EXPECT_TRUE(logged(*e, "Retour de connexion TikTok ignoré : jeton de sécurité inattendu."));
  EXPECT_EQ(e->request("snapshot")["data"]["auth"]["status"], "connecting");
  EXPECT_EQ(tiktok_.count("/v2/oauth/token/"), 0u);

  const std::size_t from = e->message_count();
  EXPECT_EQ(call_back(started.port, "/callback/?code=code-A&state=" + started.state), 200);
  const auto signed_in =
      e->wait_for_snapshot([](const json& s) { return s["auth"]["status"] == "connected"; }, from);
  ASSERT_TRUE(signed_in);
  EXPECT_EQ((*signed_in)["auth"]["account"], (json{{"username", "korrin"},
                                                   {"display_name", "Korrin ✨"},
                                                   {"avatar_url", kUser.avatar_url}}));
  EXPECT_EQ((*signed_in)["auth"]["api_url"], points_.api_url());
  EXPECT_TRUE(logged(*e, "Compte TikTok vérifié : @korrin."));
  // The secret went from the server to TikTok, never through the engine.
  ASSERT_GE(tiktok_.calls().size(), 1u);
  EXPECT_EQ(tiktok_.calls()[0].form.at("client_secret"), kSecret);

  // The same code again, through a fresh sign-in with its own state: refused
  // by the engine itself; TikTok saw one exchange only.
  const SignIn second = begin(*e);
  EXPECT_EQ(call_back(second.port, "/callback/?code=code-A&state=" + second.state), 400);
  EXPECT_TRUE(logged(*e, "Retour de connexion TikTok refusé : code déjà utilisé."));
  EXPECT_EQ(tiktok_.count("/v2/oauth/token/"), 1u);
  // The first sign-in's callback address no longer takes anything.
  EXPECT_NE(call_back(started.port, "/callback/?code=code-A&state=" + started.state), 200);
  EXPECT_EQ(e->request("auth_cancel")["ok"], true);
  const json auth = e->request("snapshot")["data"]["auth"];
  EXPECT_EQ(auth["status"], "connected");
  EXPECT_EQ(auth["account"]["username"], "korrin");

  ASSERT_TRUE(eventually([&] { return fs::exists(token_file()); }));
  struct stat info {};
  ASSERT_EQ(::stat(token_file().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(e->request("shutdown")["ok"], true);
  ASSERT_EQ(e->wait_exit(), 0);
  expect_tokens_only_in_their_store(*e, {"code-A"});
}

TEST_F(EngineSignInRoad, TokensAreRenewedBeforeTheyExpireAndARefusalEndsTheSession) {
  // Four-second tokens: renewed every two seconds.
  tiktok_.set_access_lifetime(4);
  auto e = engine();
  ASSERT_NO_FATAL_FAILURE(sign_in(*e, "code-B"));
  ASSERT_TRUE(eventually([&] { return tiktok_.count("/v2/oauth/token/") >= 3; }));
  EXPECT_EQ(e->request("snapshot")["data"]["auth"]["status"], "connected");

  // The renewal survives a restart: the tokens come back from their store.
  EXPECT_EQ(e->request("shutdown")["ok"], true);
  ASSERT_EQ(e->wait_exit(), 0);
  e.reset();
  e = engine();
  EXPECT_EQ(e->request("snapshot")["data"]["auth"]["account"]["username"], "korrin");
  const std::size_t before = tiktok_.count("/v2/oauth/token/");
  ASSERT_TRUE(eventually([&] { return tiktok_.count("/v2/oauth/token/") > before; }));

  // TikTok stops accepting the refresh token: the session has expired, the
  // identity stays on show, and the tokens are gone.
  tiktok_.refuse_refresh(true);
  const auto expired = e->wait_for_snapshot([](const json& s) { return s["auth"]["status"] == "expired"; });
  ASSERT_TRUE(expired);
  EXPECT_EQ((*expired)["auth"]["message"], "Ta session TikTok a expiré. Reconnecte-toi.");
  EXPECT_EQ((*expired)["auth"]["account"]["username"], "korrin");
  EXPECT_TRUE(eventually([&] { return !fs::exists(token_file()); }));
  EXPECT_EQ(e->request("shutdown")["ok"], true);
  ASSERT_EQ(e->wait_exit(), 0);
  expect_tokens_only_in_their_store(*e, {"code-B"});
}

TEST_F(EngineSignInRoad, AnUnreachableServerKeepsTheIdentityUntilRenewalWorksAgain) {
  tiktok_.set_access_lifetime(4);
  auto e = engine();
  ASSERT_NO_FATAL_FAILURE(sign_in(*e, "code-E"));
  points_.stop();
  // Once the token has run out without a renewal, the account waits for the
  // server; its identity stays.
  const auto waiting = e->wait_for_snapshot([](const json& s) { return s["auth"]["status"] == "unavailable"; });
  ASSERT_TRUE(waiting);
  EXPECT_EQ((*waiting)["auth"]["message"], "Serveur de vérification indisponible. Nouvel essai en cours.");
  EXPECT_EQ((*waiting)["auth"]["account"]["username"], "korrin");
  EXPECT_TRUE(logged(*e, "Renouvellement de la session TikTok impossible pour l’instant : nouvel essai dans 1 s."));

  const std::size_t from = e->message_count();
  start_points();
  const auto back = e->wait_for_snapshot([](const json& s) { return s["auth"]["status"] == "connected"; }, from);
  ASSERT_TRUE(back);
  EXPECT_EQ((*back)["auth"]["message"], "Compte TikTok vérifié.");
}

TEST_F(EngineSignInRoad, SignOutRevokesOnTheServerAndForgetsTheTokens) {
  auto e = engine();
  ASSERT_NO_FATAL_FAILURE(sign_in(*e, "code-C"));
  ASSERT_TRUE(eventually([&] { return fs::exists(token_file()); }));
  const std::string access = tiktok_.issued().at(0);

  EXPECT_EQ(e->request("auth_logout")["ok"], true);
  EXPECT_EQ(e->request("snapshot")["data"]["auth"]["status"], "signed_out");
  ASSERT_TRUE(eventually([&] { return tiktok_.revoked().count(access) == 1; }));
  EXPECT_TRUE(logged(*e, "Accès TikTok révoqué."));
  EXPECT_FALSE(fs::exists(token_file()));
  const auto calls = tiktok_.calls();
  EXPECT_EQ(calls.back().path, "/v2/oauth/revoke/");
  EXPECT_EQ(calls.back().form.at("client_secret"), kSecret);

  // Signed out for good: a restart shows no account.
  EXPECT_EQ(e->request("shutdown")["ok"], true);
  ASSERT_EQ(e->wait_exit(), 0);
  expect_tokens_only_in_their_store(*e, {"code-C"});
  e.reset();
  e = engine();
  EXPECT_EQ(e->request("snapshot")["data"]["auth"]["status"], "signed_out");
}

// A streamer who never had a points key gets one by signing in: the server
// has just verified the TikTok account, so it hands that account's key to
// the engine, which keeps it to itself and can run the viewer tools at once.
TEST_F(EngineSignInRoad, ASignInGivesTheEngineTheStreamersPointsKey) {
  const fs::path key_file = points_.engine_dir() / "points-api.json";
  json keys = json::parse(read_file(key_file));
  keys["keys"] = json::object();  // nothing made by hand
  std::ofstream(key_file) << keys.dump();
  auto e = engine();
  ASSERT_EQ(e->request("set_settings", {{"api_url", points_.api_url()}})["ok"], true);
  ASSERT_NO_FATAL_FAILURE(sign_in(*e, "code-K"));

  ASSERT_TRUE(eventually([&] { return json::parse(read_file(key_file))["keys"].contains("korrin"); }));
  const std::string key = json::parse(read_file(key_file))["keys"]["korrin"];
  struct stat info {};
  ASSERT_EQ(::stat(key_file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  const json found = viewer(*e, "points", {{"action", "search"}, {"streamer", "korrin"}, {"prefix", "lina_dessine"}});
  ASSERT_EQ(found["ok"], true) << found.dump();
  const json credited = viewer(*e, "points", {{"action", "credit"}, {"streamer", "korrin"},
                                              {"viewer_account_id", found["result"][0]["id"]}, {"amount", "50"}});
  ASSERT_EQ(credited["ok"], true) << credited.dump();
  EXPECT_EQ(credited["result"]["points_balance"], "170");
  EXPECT_EQ(e->request("shutdown")["ok"], true);
  ASSERT_EQ(e->wait_exit(), 0);
  std::string seen;
  for (const json& message : e->messages()) seen += message.dump() + "\n";
  seen += e->error_output();
  EXPECT_EQ(seen.find(key), std::string::npos) << "the key was shown or logged";
}

TEST_F(EngineSignInRoad, AStoredAccountWithoutUsableTokensMustSignInAgain) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> spoil;
  };
  const std::vector<Case> cases = {
      // A token file others could read is not trusted to have stayed secret.
      {"readable by others",
       [](const fs::path& file) {
         fs::permissions(file, fs::perms::group_read | fs::perms::others_read, fs::perm_options::add);
       }},
      // A damaged one is removed, never set aside with a token inside.
      {"damaged", [](const fs::path& file) { std::ofstream(file, std::ios::app) << "}{"; }},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto e = engine();
    ASSERT_NO_FATAL_FAILURE(sign_in(*e, "code-D" + std::to_string(round++)));
    EXPECT_EQ(e->request("shutdown")["ok"], true);
    ASSERT_EQ(e->wait_exit(), 0);
    e.reset();
    ASSERT_TRUE(fs::exists(token_file()));
    c.spoil(token_file());
    e = engine();
    const auto expired = e->wait_for_snapshot([](const json& s) { return s["auth"]["status"] == "expired"; });
    ASSERT_TRUE(expired);
    EXPECT_EQ((*expired)["auth"]["account"]["username"], "korrin");
    EXPECT_FALSE(fs::exists(token_file()));
    for (const auto& entry : fs::directory_iterator(points_.engine_dir())) {
      EXPECT_EQ(entry.path().filename().string().find("tiktok-tokens"), std::string::npos) << entry.path();
    }
    EXPECT_EQ(e->request("shutdown")["ok"], true);
    ASSERT_EQ(e->wait_exit(), 0);
  }
}

TEST_F(EngineSignInRoad, TheSessionsKeyringHoldsTheTokensWhenThereIsOne) {
  if (!keyring_run()) GTEST_SKIP() << "played under tools/with-keyring.sh (test engine_sign_in.Keyring)";
  tiktok_.set_access_lifetime(4);
  auto e = engine();
  ASSERT_NO_FATAL_FAILURE(sign_in(*e, "code-K"));
  ASSERT_TRUE(eventually([&] { return tiktok_.count("/v2/oauth/token/") >= 2; }));
  EXPECT_FALSE(fs::exists(token_file()));

  // Back from the keyring after a restart: renewed again, still signed in.
  EXPECT_EQ(e->request("shutdown")["ok"], true);
  ASSERT_EQ(e->wait_exit(), 0);
  e.reset();
  e = engine();
  const std::size_t before = tiktok_.count("/v2/oauth/token/");
  ASSERT_TRUE(eventually([&] { return tiktok_.count("/v2/oauth/token/") > before; }));
  EXPECT_EQ(e->request("snapshot")["data"]["auth"]["status"], "connected");

  // Signed out: revoked, and the keyring forgets them. An account file put
  // back by hand then finds no tokens and asks to sign in again.
  EXPECT_EQ(e->request("auth_logout")["ok"], true);
  ASSERT_TRUE(eventually([&] { return tiktok_.count("/v2/oauth/revoke/") == 1; }));
  EXPECT_EQ(e->request("shutdown")["ok"], true);
  ASSERT_EQ(e->wait_exit(), 0);
  expect_tokens_only_in_their_store(*e, {"code-K"});
  e.reset();
  std::ofstream(points_.engine_dir() / "auth.json")
      << json{{"status", "connected"}, {"api_url", points_.api_url()},
              {"account", {{"username", "korrin"}, {"display_name", "Korrin"}, {"avatar_url", ""}}}}.dump();
  e = engine();
  EXPECT_TRUE(e->wait_for_snapshot([](const json& s) { return s["auth"]["status"] == "expired"; }));
  EXPECT_FALSE(fs::exists(token_file()));
}

}  // namespace
}  // namespace vey::test
