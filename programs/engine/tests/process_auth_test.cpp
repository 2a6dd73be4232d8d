// TikTok sign-in: the authorisation link and the loopback callback.
#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <fstream>
#include <regex>

#include "engine_process.h"
#include "sign_in_link_rules.h"

namespace vey::test {
namespace {

namespace asio = boost::asio;

constexpr const char* kHost = "www.tiktok.com";

// The link a correct engine produces, to show the checker itself bites.
constexpr const char* kGoodLink =
    "https://www.tiktok.com/v2/auth/authorize/?client_key=abc&response_type=code&scope=user.info.basic"
    "&redirect_uri=http%3A%2F%2F127.0.0.1%3A5123%2Fcallback%2F&state=AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"
    "&code_challenge=0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef&code_challenge_method=S256";

// Changes the first occurrence only. A text that is not found counts as a failure, because a table
// entry would otherwise test the unchanged link without anyone noticing.
std::string replace(std::string text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// Feeds the checker one good link and a table of damaged ones. The checker answers 0 when no rule
// fails, else the number of the first rule that does.
TEST(SignInLinkRules, CatchFaultyLinks) {
  EXPECT_EQ(first_failing_sign_in_rule(kGoodLink, kHost), 0);
  // The scheme's default port may be written out: 443 passes here, while 8443 fails rule 7 in the
  // table.
  EXPECT_EQ(first_failing_sign_in_rule(replace(kGoodLink, "www.tiktok.com/", "www.tiktok.com:443/"), kHost), 0);
  struct Case {
    std::string link;
    int rule;
  };
  // As the first failing rule is what comes back, a change must leave the lower-numbered rules
  // intact. The padded link shows the order: an unknown parameter alone gives 10, as &extra=1
  // does, but 8200 characters of it give 1. The "&" after the challenge pins the replacement to
  // its last block of digits, where f becomes g, which is no hexadecimal digit.
  const std::vector<Case> cases = {
      {std::string(kGoodLink) + "&pad=" + std::string(8200, 'x'), 1},
      {replace(kGoodLink, "scope=", "scope= "), 2},
      {replace(kGoodLink, "https://www.tiktok.com", "http://www.tiktok.com"), 4},
      {replace(kGoodLink, "www.tiktok.com", "tiktok.com.evil.example"), 5},
      {replace(kGoodLink, "/authorize/", "/authorize"), 6},
      {replace(kGoodLink, "www.tiktok.com/", "www.tiktok.com:8443/"), 7},
      {std::string(kGoodLink) + "#frag", 8},
      {replace(kGoodLink, "scope=user.info.basic", "scope=user.info.basic&scope=x"), 9},
      {replace(kGoodLink, "scope=user.info.basic", "scope=a%0Ab"), 9},
      {std::string(kGoodLink) + "&extra=1", 10},
      {replace(kGoodLink, "response_type=code", "response_type=CODE"), 11},
      {replace(kGoodLink, "method=S256", "method=s256"), 12},
      {replace(kGoodLink, "client_key=abc", "client_key=" + std::string(257, 'k')), 13},
      {replace(kGoodLink, "AAAAAAAAAA", "AAAAAAAAA."), 15},
      {replace(kGoodLink, "0123456789abcdef&", "0123456789abcdeg&"), 16},
      {replace(kGoodLink, "%3A5123", ""), 17},
      {replace(kGoodLink, "%3A5123", "%3A80"), 17},
      {replace(kGoodLink, "127.0.0.1", "localhost"), 17},
  };
  // Cut to 300 characters because the padded link alone would flood the failure message.
  for (const auto& c : cases) EXPECT_EQ(first_failing_sign_in_rule(c.link, kHost), c.rule) << c.link.substr(0, 300);
}

std::string query_value(const std::string& link, const std::string& key) {
  // The leading [?&] keeps a key from matching the tail of a longer name. The key enters the
  // pattern unescaped, so it must hold no regex signs. The value comes back still percent-encoded,
  // and a missing key looks the same as an empty value.
  const std::regex pattern("[?&]" + key + "=([^&]*)");
  std::smatch match;
  return std::regex_search(link, match, pattern) ? match[1].str() : std::string();
}

// A browser coming back to the engine's callback address.
int call_back(std::uint16_t port, const std::string& target) {
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  socket.connect({asio::ip::make_address("127.0.0.1"), port});
  // Connection: close asks the engine to end the connection after its answer, which is what ends
  // the read below.
  const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  asio::write(socket, asio::buffer(request));
  std::string response;
  boost::system::error_code ec;
  // Reads until the other side closes. That end is itself reported through ec, so ec is not
  // treated as a failure.
  asio::read(socket, asio::dynamic_buffer(response), ec);
  // In "HTTP/1.1 200 OK" the status starts at offset 9 and has three digits. 0 stands for an
  // answer too short to hold one.
  return response.size() > 12 ? std::stoi(response.substr(9, 3)) : 0;
}

// What a test needs to play the browser: the link, and the port and state taken out of it. Port 0
// means the redirect address held none.
struct SignInStarted {
  std::string link;
  std::uint16_t port = 0;
  std::string state;
};

SignInStarted begin_sign_in(EngineProcess& engine, const std::string& api_url = "https://points.example.org") {
  const json reply = engine.request("auth_begin", {{"api_url", api_url}});
  // EXPECT and not ASSERT: a fatal assertion returns without a value, so it cannot be used in a
  // function that returns one.
  EXPECT_EQ(reply["ok"], true) << reply.dump();
  SignInStarted out;
  out.link = reply["data"]["authorization_url"];
  out.state = query_value(out.link, "state");
  std::smatch match;
  const std::string redirect = query_value(out.link, "redirect_uri");
  if (std::regex_search(redirect, match, std::regex("127\\.0\\.0\\.1%3A([0-9]+)"))) {
    out.port = static_cast<std::uint16_t>(std::stoi(match[1].str()));
  }
  return out;
}

TEST(EngineSignIn, LinkPassesEveryRuleAndIsFreshEachTime) {
  TempDir dir;
  EngineProcess engine(dir.path());
  const SignInStarted first = begin_sign_in(engine);
  EXPECT_EQ(first_failing_sign_in_rule(first.link, kHost), 0) << first.link;
  // Begun again without cancelling the first: the engine must answer with a new link, not refuse
  // or repeat the old one.
  const SignInStarted second = begin_sign_in(engine);
  EXPECT_EQ(first_failing_sign_in_rule(second.link, kHost), 0) << second.link;
  EXPECT_NE(first.state, second.state);
  EXPECT_NE(query_value(first.link, "code_challenge"), query_value(second.link, "code_challenge"));

  const json auth = engine.request("snapshot")["data"]["auth"];
  EXPECT_EQ(auth["status"], "connecting");
  EXPECT_EQ(auth["api_url"], "https://points.example.org");

  EXPECT_EQ(engine.request("auth_cancel")["ok"], true);
  EXPECT_EQ(engine.request("snapshot")["data"]["auth"]["status"], "signed_out");
  // An address with an unsupported scheme is refused with a code, which callers can test without
  // reading the text.
  EXPECT_EQ(engine.request("auth_begin", {{"api_url", "ftp://x"}})["code"], "INVALID_SETTINGS");
}

TEST(EngineSignIn, CallbackNeedsTheRightStateAndNeverPretendsToSignIn) {
  TempDir dir;
  EngineProcess engine(dir.path());
  // A points server that does not answer: the code cannot be verified.
  const SignInStarted sign_in = begin_sign_in(engine, "http://127.0.0.1:1");
  // Without a port the calls below would have nothing to connect to, so the test ends here.
  ASSERT_NE(sign_in.port, 0);

  // A wrong path and a wrong state are answered with errors but must not use up the sign-in: its
  // status is still connecting afterwards, and the right callback further down is accepted.
  EXPECT_EQ(call_back(sign_in.port, "/elsewhere"), 404);
  EXPECT_EQ(call_back(sign_in.port, "/callback/?code=abc&state=" + std::string(43, 'x')), 400);
  ASSERT_TRUE(engine.wait_for([](const json& m) {
    if (m.value("kind", "") != "logs") return false;
    for (const json& e : m["entries"]) {
      if (e["text"] == "Retour de connexion TikTok ignoré : jeton de sécurité inattendu.") return true;
    }
    return false;
  }));
  EXPECT_EQ(engine.request("snapshot")["data"]["auth"]["status"], "connecting");

  // Counted before the callback, so that the wait looks at later snapshots. An earlier one, from
  // before the sign-in began, could also have a status other than connecting.
  const std::size_t from = engine.message_count();
  EXPECT_EQ(call_back(sign_in.port, "/callback/?code=secret-code&state=" + sign_in.state), 200);
  const auto auth = engine.wait_for_snapshot([](const json& s) { return s["auth"]["status"] != "connecting"; }, from);
  ASSERT_TRUE(auth);
  // The 200 above only tells that the browser got its page. With no answer from the points server
  // the account stays null and the status says so.
  EXPECT_EQ((*auth)["auth"]["status"], "unavailable");
  EXPECT_TRUE((*auth)["auth"]["account"].is_null());
  EXPECT_EQ(engine.request("shutdown")["ok"], true);
  // The files are read after the process has ended, so that its last writes are included.
  ASSERT_EQ(engine.wait_exit(), 0);
  // The authorisation code is never kept anywhere.
  for (const auto& file : std::filesystem::directory_iterator(dir.path())) {
    std::ifstream in(file.path());
    // The extra parentheses around the first iterator keep this from being read as a function
    // declaration.
    const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content.find("secret-code"), std::string::npos) << file.path();
  }
}

TEST(EngineSignIn, RefusalInTheBrowserEndsInError) {
  TempDir dir;
  EngineProcess engine(dir.path());
  const SignInStarted sign_in = begin_sign_in(engine);
  const std::size_t from = engine.message_count();
  // The refusal carries the right state, so it counts as the answer to this sign-in and ends it,
  // unlike the stray callback in the test above.
  EXPECT_EQ(call_back(sign_in.port, "/callback/?error=access_denied&state=" + sign_in.state), 200);
  const auto snapshot = engine.wait_for_snapshot([](const json& s) { return s["auth"]["status"] == "error"; }, from);
  ASSERT_TRUE(snapshot);
  EXPECT_EQ((*snapshot)["auth"]["message"], "Connexion TikTok refusée. Réessaie quand tu veux.");
  // Logging out also clears an error, not just a signed-in account.
  EXPECT_EQ(engine.request("auth_logout")["ok"], true);
  EXPECT_EQ(engine.request("snapshot")["data"]["auth"]["status"], "signed_out");
}

}  // namespace
}  // namespace vey::test
