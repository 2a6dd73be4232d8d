// The sign-in link rules, each at its edges, and the character tests they
// share with the overlay links.
#include <gtest/gtest.h>

#include "config/deployment.h"
#include "links/checks/auth_link.h"
#include "links/checks/link_chars.h"

namespace {

using brindle::links::check_authorization_link;

// Passed explicitly to most checks, so those cases do not depend on the host configured for the
// deployment.
const std::string kHost = "www.tiktok.com";
const std::string kState = "aZ09-_" + std::string(37, 'q');       // 43 token bytes
const std::string kChallenge = "0123456789abcdefABCDEF" + std::string(42, 'f');  // 64 hex digits

// The defaults form a link that passes every rule, so a test can change one field and know which
// rule it exercises. Values are stored as they will appear in the query, already percent-encoded
// where that is wanted.
struct Params {
  std::string client_key = "brindle-desktop";
  std::string response_type = "code";
  std::string scope = "user.info.basic";
  std::string redirect_uri = "http%3A%2F%2F127.0.0.1%3A53682%2Fcallback%2F";
  std::string state = kState;
  std::string code_challenge = kChallenge;
  std::string code_challenge_method = "S256";
  std::string extra;  // appended to the query as it is

  // Nothing is escaped here. A raw space and "%20" therefore reach the checker as two different
  // inputs, which the table relies on: the first is refused, the second accepted.
  std::string query() const {
    return "client_key=" + client_key + "&response_type=" + response_type + "&scope=" + scope +
           "&redirect_uri=" + redirect_uri + "&state=" + state + "&code_challenge=" + code_challenge +
           "&code_challenge_method=" + code_challenge_method + extra;
  }
};

// The tail lands after the whole query, while Params::extra is still part of it. Origin and path
// can be swapped without touching the parameters.
std::string link(const Params& p = {}, const std::string& origin = "https://www.tiktok.com",
                 const std::string& path = "/v2/auth/authorize/", const std::string& tail = "") {
  return origin + path + "?" + p.query() + tail;
}

// Starts from the valid defaults on each call, so a change made for one row cannot leak into the
// next.
template <typename F>
Params with(F change) {
  Params p;
  change(p);
  return p;
}

TEST(AuthLink, Table) {
  struct Case {
    std::string name;
    std::string link;
    bool valid;
  };
  const std::string base = link();
  // The length rows pad with '&', which only adds empty segments that are skipped, so 8192 and
  // 8193 bytes differ in length alone. Value limits count decoded bytes: "%C3%A9" is two bytes, so
  // 511 + 2 = 513 passes, while 1023 + 2 = 1025 exceeds 1024 although it is only 1024 characters.
  // Likewise 42 state bytes plus "%41" decode to the required 43.
  const std::vector<Case> cases{
      {"well formed", base, true},
      {"host written in capitals", link({}, "https://WWW.TikTok.COM"), true},
      // Length.
      {"8192 bytes", base + std::string(8192 - base.size(), '&'), true},
      {"8193 bytes", base + std::string(8193 - base.size(), '&'), false},
      // White space and control characters, raw or decoded.
      {"space", link(with([](Params& p) { p.scope = "user info"; })), false},
      {"tab", base + "\t", false},
      {"line feed", "\n" + base, false},
      {"no-break space", link(with([](Params& p) { p.scope = "user\u00a0info"; })), false},
      {"ideographic space", base + "\u3000", false},
      {"next line U+0085", link(with([](Params& p) { p.scope = "a\u0085"; })), false},
      {"DEL", link(with([](Params& p) { p.client_key = "a\x7f"; })), false},
      {"escaped space decodes to an allowed space", link(with([](Params& p) { p.scope = "user%20info"; })), true},
      {"plus decodes to a space", link(with([](Params& p) { p.scope = "a+b"; })), true},
      {"escaped line feed", link(with([](Params& p) { p.scope = "user%0Ainfo"; })), false},
      {"escaped U+009F", link(with([](Params& p) { p.scope = "a%C2%9F"; })), false},
      // Scheme, host, path, port, credentials, fragment.
      {"not a URL", "www.tiktok.com/v2/auth/authorize/?" + Params{}.query(), false},
      {"http", link({}, "http://www.tiktok.com"), false},
      {"other host", link({}, "https://tiktok.com"), false},
      {"look-alike host", link({}, "https://www.tiktok.com.evil.example"), false},
      {"path without its slash", link({}, "https://www.tiktok.com", "/v2/auth/authorize"), false},
      {"path in capitals", link({}, "https://www.tiktok.com", "/V2/auth/authorize/"), false},
      {"port 443 written", link({}, "https://www.tiktok.com:443"), true},
      {"port 8443", link({}, "https://www.tiktok.com:8443"), false},
      {"user", link({}, "https://ana@www.tiktok.com"), false},
      {"user and password", link({}, "https://ana:pw@www.tiktok.com"), false},
      {"fragment", base + "#top", false},
      {"empty fragment", base + "#", false},
      // Query pairs.
      {"empty segments are skipped", link(with([](Params& p) { p.extra = "&&"; })), true},
      {"eighth key", link(with([](Params& p) { p.extra = "&prompt=login"; })), false},
      {"repeated key", link(with([](Params& p) { p.extra = "&scope=user.info.basic"; })), false},
      {"key without =", link(with([](Params& p) { p.extra = "&debug"; })), false},
      {"empty value", link(with([](Params& p) { p.scope = ""; })), false},
      {"six keys", [] {
         std::string l = link();
         // Removes the whole scope pair with its leading '&', leaving six known keys and no empty
         // segment, so the refusal can only come from the missing key.
         l.erase(l.find("&scope="), std::string("&scope=user.info.basic").size());
         return l;
       }(), false},
      {"seven keys, one unknown", [] {
         std::string l = link();
         // The 7 is the length of "&scope=". The number of keys stays at seven, so this row fails
         // only if names are checked as well as counted.
         l.replace(l.find("&scope="), 7, "&scopes=");
         return l;
       }(), false},
      {"no query", "https://www.tiktok.com/v2/auth/authorize/", false},
      // Values.
      {"response_type in capitals", link(with([](Params& p) { p.response_type = "CODE"; })), false},
      {"method in lower case", link(with([](Params& p) { p.code_challenge_method = "s256"; })), false},
      {"client_key 256 bytes", link(with([](Params& p) { p.client_key = std::string(256, 'k'); })), true},
      {"client_key 257 bytes", link(with([](Params& p) { p.client_key = std::string(257, 'k'); })), false},
      {"scope 1024 bytes", link(with([](Params& p) { p.scope = std::string(1024, 's'); })), true},
      {"scope 1025 bytes", link(with([](Params& p) { p.scope = std::string(1025, 's'); })), false},
      {"scope counted in bytes", link(with([](Params& p) { p.scope = std::string(511, 's') + "%C3%A9"; })), true},
      {"scope counted in bytes, over", link(with([](Params& p) { p.scope = std::string(1023, 's') + "%C3%A9"; })), false},
      {"state 42", link(with([](Params& p) { p.state = kState.substr(1); })), false},
      {"state 44", link(with([](Params& p) { p.state = kState + "a"; })), false},
      {"state with a dot", link(with([](Params& p) { p.state = kState.substr(1) + "."; })), false},
      {"state escaped is judged decoded", link(with([](Params& p) { p.state = kState.substr(1) + "%41"; })), true},
      {"challenge in capitals", link(with([](Params& p) { p.code_challenge = std::string(64, 'F'); })), true},
      {"challenge 63", link(with([](Params& p) { p.code_challenge = kChallenge.substr(1); })), false},
      {"challenge 65", link(with([](Params& p) { p.code_challenge = kChallenge + "0"; })), false},
      {"challenge with g", link(with([](Params& p) { p.code_challenge = kChallenge.substr(1) + "g"; })), false},
  };
  // The row's name and link are printed on a mismatch, because the loop would otherwise not show
  // which case failed.
  for (const auto& c : cases) EXPECT_EQ(check_authorization_link(c.link, kHost), c.valid) << c.name << ": " << c.link;
}

TEST(AuthLink, RedirectMustBeTheLoopbackCallback) {
  struct Case {
    std::string redirect;  // written into the query as it is
    bool valid;
  };
  // The first row writes the address unescaped and the others escape it; both forms must decode to
  // the same kind of callback. Ports 1 and 65535 are the accepted edges, with 0 and 65536 just
  // outside. Most other refused rows alter one part of the address: scheme, host name, final
  // slash, query, fragment or credentials. A bare "?" with nothing after it is already refused.
  const std::vector<Case> cases{
      {"http://127.0.0.1:53682/callback/", true},
      {"http%3A%2F%2F127.0.0.1%3A1%2Fcallback%2F", true},
      {"http%3A%2F%2F127.0.0.1%3A65535%2Fcallback%2F", true},
      {"http%3A%2F%2F127.1%3A8000%2Fcallback%2F", true},  // the same address once parsed
      {"http%3A%2F%2F127.0.0.1%2Fcallback%2F", false},     // no port
      {"http%3A%2F%2F127.0.0.1%3A80%2Fcallback%2F", false},  // the default port disappears
      {"http%3A%2F%2F127.0.0.1%3A0%2Fcallback%2F", false},
      {"http%3A%2F%2F127.0.0.1%3A65536%2Fcallback%2F", false},
      {"http%3A%2F%2Flocalhost%3A8000%2Fcallback%2F", false},
      {"https%3A%2F%2F127.0.0.1%3A8000%2Fcallback%2F", false},
      {"http%3A%2F%2F127.0.0.1%3A8000%2Fcallback", false},
      {"http%3A%2F%2F127.0.0.1%3A8000%2Fcallback%2F%3Fa%3D1", false},
      {"http%3A%2F%2F127.0.0.1%3A8000%2Fcallback%2F%3F", false},
      {"http%3A%2F%2F127.0.0.1%3A8000%2Fcallback%2F%23x", false},
      {"http%3A%2F%2Fu%40127.0.0.1%3A8000%2Fcallback%2F", false},
      {"http%3A%2F%2F%3Ap%40127.0.0.1%3A8000%2Fcallback%2F", false},
      {"%2Fcallback%2F", false},
  };
  for (const auto& c : cases) {
    // Fresh defaults for each row leave the redirect as the only difference from a valid link.
    Params p;
    p.redirect_uri = c.redirect;
    EXPECT_EQ(check_authorization_link(link(p), kHost), c.valid) << c.redirect;
  }
}

TEST(AuthLink, ConfiguredHostIsTheDeploymentOne) {
  // Without a host argument the check falls back to the configured one. The second link differs
  // only in its host, so its refusal shows that the fallback still compares hosts.
  EXPECT_TRUE(check_authorization_link(link({}, std::string("https://") + brindle::deployment::signin_host)));
  EXPECT_FALSE(check_authorization_link(link({}, "https://signin.invalid")));
}

TEST(AuthLink, MissingParam) {
  using brindle::links::missing_auth_param;
  // The result is true when a wanted name is absent. A name with an empty value counts as present
  // and an extra name is ignored, so "b" with "" is not missing here; the link check refuses empty
  // values separately. With no wanted names, nothing can be missing.
  const std::vector<std::string_view> names{"a", "b"};
  EXPECT_FALSE(missing_auth_param(names, {{"a", "1"}, {"b", ""}, {"c", "3"}}));
  EXPECT_TRUE(missing_auth_param(names, {{"a", "1"}}));
  EXPECT_FALSE(missing_auth_param({}, {}));
  EXPECT_EQ(brindle::links::auth_link_error(), "Lien de connexion TikTok invalide.");
}

TEST(LinkChars, ControlWhiteSpaceAndTokenBytes) {
  using namespace brindle::links;
  struct Case {
    std::string text;
    bool control, white, outside_token;
  };
  // Each text goes through all three tests because the classes overlap: U+0085 is both a control
  // character and white space, U+009F only a control character, U+00A0 only white space. All three
  // are outside the token set, since their UTF-8 bytes are not ASCII. The empty text passes every
  // test, so a caller that needs a non-empty token must check the length itself.
  const std::vector<Case> cases{
      {"", false, false, false},
      {"aZ09-_", false, false, false},
      {"a.b", false, false, true},
      {"a b", false, true, true},
      {"\x1f", true, false, true},
      {"\x7f", true, false, true},
      {"\u0085", true, true, true},
      {"\u009f", true, false, true},
      {"\u00a0", false, true, true},
      {"…", false, false, true},  // its bytes include 0x80, a Cc value only as a byte
      {"\u2028", false, true, true},
      {"\u200b", false, false, true},  // zero width space is not White_Space
      {"é", false, false, true},
      {"\xc2", false, false, true},  // a cut sequence reads as U+FFFD
  };
  for (const auto& c : cases) {
    EXPECT_EQ(has_control_char(c.text), c.control) << c.text;
    EXPECT_EQ(has_white_space(c.text), c.white) << c.text;
    EXPECT_EQ(has_byte_outside_token(c.text), c.outside_token) << c.text;
  }
}

}  // namespace
