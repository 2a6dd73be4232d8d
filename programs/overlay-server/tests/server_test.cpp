// End to end: the real server binary on loopback over TLS, with a
// certificate made for the test, driven the way the overlay pages and the
// admin side drive it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <thread>

#include "refused_start.h"
#include "support/test_server.h"

namespace overlay_server::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Thirty-two lower-case hex digits, the form of picture id the server takes. Tests below see the
// id "XYZ" refused with 400 on upload, and an id with upper-case letters answered 404 on download.
const std::string kPicture = "0123456789abcdef0123456789abcdef";
// The length 8 covers exactly the PNG signature, the bytes 89 50 4e 47 0d 0a 1a 0a. The words
// after it are no real image data, but they give the access test a text to look for in refused
// answers.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "follow picture";

// Tests that store data do so under streamer names of their own, such as etag_user or page_user,
// so what one test leaves on the server does not show in the answers another one checks. Keep that
// up when adding a test.
class OverlayServer : public SharedServerTest<OverlayServer> {
 protected:
  // Returns the query pairs without a leading question mark: callers write it themselves and may
  // append more pairs after an ampersand.
  static std::string creds(const std::string& streamer, const std::string& token) {
    return TestServer::credentials(streamer, token);
  }

};

// Reads frames until one that is not a status frame, or an end.
WsEvent next_non_status(WsClient& client) {
  // The loop ends on the first frame of another type, or on any event that is not a message, such
  // as a timeout or a close. Callers must therefore check the kind before they parse the text.
  for (;;) {
    WsEvent event = client.next();
    if (event.kind != WsEvent::Kind::message) return event;
    // A frame without a "type" gives the empty string here and so is returned, not skipped. Text
    // that is not JSON throws and fails the test.
    if (json::parse(event.text).value("type", "") != "status") return event;
  }
}

// Follows one overlay's settings through three states: nothing stored, a first document, a changed
// document. At each step the entity tag has to move with the content, because a page that polls
// with an old tag relies on 304 meaning "nothing new".
TEST_F(OverlayServer, ConfigAnswersWithAnEntityTagAnd304WhenUnchanged) {
  const std::string token = token_for('c');
  server().issue("etag_user", "top-gift", token);
  const std::string target = "/overlays/top-gift/config?" + creds("etag_user", token);

  const HttpReply initial = server().get(target);
  ASSERT_EQ(initial.status, 200u);
  // With a valid token but nothing stored yet, the answer is 200 with empty settings, not 404, so
  // a page needs no special case for a new streamer.
  EXPECT_EQ(json::parse(initial.body), json::parse(R"({"settings":{}})"));

  // The two null members must come back as nulls. Comparing parsed documents ignores spacing and
  // key order, but a dropped null member would still make them unequal.
  const json body = {{"settings", {{"giftSize", 250}}}, {"top", nullptr}, {"liveTop", nullptr}};
  const std::string etag = server().set_config("etag_user", "top-gift", body);
  const HttpReply first = server().get(target);
  ASSERT_EQ(first.status, 200u);
  EXPECT_EQ(json::parse(first.body), body);
  EXPECT_EQ(first.header("etag"), etag);
  // If storing settings left the tag as it was, a page holding the empty document would be told
  // 304 and would never load the new one.
  EXPECT_NE(etag, initial.header("etag"));
  EXPECT_EQ(first.header("content-type"), "application/json; charset=utf-8");
  EXPECT_EQ(first.header("cache-control"), "no-store");

  // Three ways a client may send the tag back: as received, marked weak with W/, and as the second
  // entry of a list whose first entry does not match. Each must count as a match.
  for (const std::string& sent : {etag, "W/" + etag, "\"stale\", " + etag}) {
    SCOPED_TRACE(sent);
    const HttpReply unchanged = server().get(target, {{"If-None-Match", sent}});
    EXPECT_EQ(unchanged.status, 304u);
    EXPECT_TRUE(unchanged.body.empty());
    EXPECT_EQ(unchanged.header("etag"), etag);
  }

  const json changed = {{"settings", {{"giftSize", 260}}}};
  const std::string next_etag = server().set_config("etag_user", "top-gift", changed);
  // The tag sent here belongs to the previous document (giftSize 250), so the server must answer
  // in full with the new one (giftSize 260).
  const HttpReply after_change = server().get(target, {{"If-None-Match", etag}});
  ASSERT_EQ(after_change.status, 200u);
  EXPECT_EQ(after_change.header("etag"), next_etag);
  EXPECT_EQ(json::parse(after_change.body), changed);

  // Each overlay has its own settings: the cards' are untouched.
  server().issue("etag_user", "cards", token);
  // The token string is the same one, but it only opens the cards because it was issued for them
  // as well just above: access is held per streamer and overlay.
  const HttpReply cards = server().get("/overlays/cards/config?" + creds("etag_user", token));
  ASSERT_EQ(cards.status, 200u);
  EXPECT_EQ(json::parse(cards.body), json::parse(R"({"settings":{}})"));
}

// Runs one table of credentials against three kinds of protected answer: the settings, the live
// page and a follow picture. A check that is missing on just one of them shows up as a failure
// named after that endpoint and case.
TEST_F(OverlayServer, EveryProtectedRequestChecksStreamerAndToken) {
  const std::string good = token_for('g');
  const std::string revoked = token_for('r');
  const std::string other_overlay = token_for('o');
  const std::string other_streamer = token_for('s');
  server().issue("access_user", "follow-alerts", good);
  server().issue("access_user", "follow-alerts", revoked);
  // The token is issued first and then revoked, so the server knows it and can answer 403. A token
  // that was not issued for this streamer and overlay gets 401.
  server().revoke("access_user", "follow-alerts", revoked);
  server().issue("access_user", "last-follow", other_overlay);
  server().issue("someone_else", "follow-alerts", other_streamer);
  // This helper sends a JSON body, here null, which is no picture and gets 400. The real upload on
  // the next line goes through admin_request, which sends the bytes as they are.
  ASSERT_EQ(server().admin("PUT", "/pictures?streamer=access_user&id=" + kPicture, nullptr).status, 400u);
  ASSERT_EQ(admin_request(server().admin_socket(), "PUT", "/pictures?streamer=access_user&id=" + kPicture, kPng).status,
            200u);

  struct Case {
    std::string label;
    std::string query;
    unsigned status;
  };
  // The escaped case is valid because access%5Fuser decodes to access_user and the extra pairs x
  // and after are ignored. A pair given twice is refused even when both values are equal, so there
  // is no question of which one counts. Names and the token prefix are matched by case:
  // Access_user and OVL_ both fail.
  const Case cases[] = {
      {"valid", creds("access_user", good), 200},
      {"valid, escaped and with other pairs", "x=1&token=" + good + "&streamer=access%5Fuser&after=3", 200},
      {"no query", "", 401},
      {"streamer only", "streamer=access_user", 401},
      {"token only", "token=" + good, 401},
      {"short token", creds("access_user", good.substr(0, 46)), 401},
      {"upper-case prefix", creds("access_user", "OVL_" + good.substr(4)), 401},
      {"upper-case streamer", creds("Access_user", good), 401},
      {"streamer twice", creds("access_user", good) + "&streamer=access_user", 401},
      {"token twice", creds("access_user", good) + "&token=" + good, 401},
      {"unknown token", creds("access_user", token_for('u')), 401},
      {"token of another overlay", creds("access_user", other_overlay), 401},
      {"token of another streamer", creds("access_user", other_streamer), 401},
      {"unknown streamer", creds("nobody", good), 401},
      {"revoked token", creds("access_user", revoked), 403},
  };
  // Each entry ends in a question mark so that the query can be appended as it is. The "no query"
  // case then sends a bare question mark.
  const std::string endpoints[] = {"/overlays/follow-alerts/config?", "/overlays/follow-alerts/overlay?",
                                   "/overlays/follow-alerts/images/" + kPicture + "?"};
  for (const auto& endpoint : endpoints) {
    for (const auto& c : cases) {
      SCOPED_TRACE(endpoint + " " + c.label);
      const HttpReply reply = server().get(endpoint + c.query);
      ASSERT_TRUE(reply.complete);
      EXPECT_EQ(reply.status, c.status);
      // A refusal must not give away anything about the content. An absent header reads as the
      // empty string, and the two texts searched for stand in the live page and in the uploaded
      // picture.
      if (c.status != 200) {
        EXPECT_EQ(reply.header("etag"), "");
        EXPECT_EQ(reply.body.find("follow alerts live"), std::string::npos);
        EXPECT_EQ(reply.body.find("follow picture"), std::string::npos);
      }
    }
  }
}

TEST_F(OverlayServer, LivePagesComeFromThePageFoldersWithTheReadinessModule) {
  const std::string token = token_for('p');
  // One token string is issued six times because a grant covers a single overlay. Leaving one out
  // would turn that page's answer into 401.
  for (const char* overlay : {"follow-alerts", "last-follow", "top-gift", "fusion", "cards", "gifts"}) {
    server().issue("page_user", overlay, token);
  }
  const std::string q = "?" + creds("page_user", token);
  // The exact tag the server adds to a page. The full comparison of the alerts page below fixes
  // its place too: right before the closing head tag.
  const std::string ready = "<script type=\"module\" src=\"/overlays/fusion/frame-ready.js\"></script>";

  const HttpReply alerts = server().get("/overlays/follow-alerts/overlay" + q);
  ASSERT_EQ(alerts.status, 200u);
  EXPECT_EQ(alerts.header("content-type"), "text/html; charset=utf-8");
  EXPECT_EQ(alerts.header("cache-control"), "no-store");
  EXPECT_EQ(alerts.header("x-content-type-options"), "nosniff");
  EXPECT_EQ(alerts.body, "<!doctype html><html lang=\"fr\"><head><title>Follow alerts</title>" + ready +
                             "</head><body>follow alerts live</body></html>");

  // A page that already loads the module is sent as it is; the carousel
  // itself is not a slide.
  const HttpReply last = server().get("/overlays/last-follow/overlay" + q);
  ASSERT_EQ(last.status, 200u);
  // Equal first and last positions mean that the tag does not occur twice, as it would if the
  // server added it to a page that already has it.
  EXPECT_EQ(last.body.find(ready), last.body.rfind(ready));
  const HttpReply fusion = server().get("/overlays/fusion/overlay" + q);
  ASSERT_EQ(fusion.status, 200u);
  EXPECT_EQ(fusion.body.find("frame-ready"), std::string::npos);

  // The viewer cards page: its one document at "/overlay", its files at the root.
  const HttpReply cards = server().get("/overlay" + q + "&x=50&scale=1.2");
  ASSERT_EQ(cards.status, 200u);
  EXPECT_NE(cards.body.find("viewer cards"), std::string::npos);
  EXPECT_NE(cards.body.find(ready), std::string::npos);

  const HttpReply refused = server().get("/overlays/top-gift/overlay?" + creds("page_user", token_for('x')));
  EXPECT_EQ(refused.status, 401u);
  // Even a refused page request is answered as HTML, while the body must hold nothing of the live
  // page.
  EXPECT_EQ(refused.header("content-type"), "text/html; charset=utf-8");
  EXPECT_EQ(refused.body.find("top gift live"), std::string::npos);
}

// Requests static files without any credentials and checks status, type and a piece of the
// content, so that a path mapped to the wrong folder fails even if some file is found there.
TEST_F(OverlayServer, PageFilesResolveUnderTheHostedPathsWithTheirTypes) {
  struct Case {
    std::string target;
    std::string content_type;
    std::string body_part;
  };
  // The version query plays no part in finding the file, and %20 decodes to the space in the
  // font's name. The same preview picture is reachable under both /overlays/top-gift/ and
  // /gifts/top-gift/, and /app.js at the root belongs to the cards page.
  const Case cases[] = {
      {"/overlays/follow-alerts/app.js?v=1.14.0", "text/javascript; charset=utf-8", "followAlerts"},
      {"/overlays/follow-alerts/styles.css", "text/css; charset=utf-8", "margin"},
      {"/overlays/follow-alerts/default.png", "image/png", "default"},
      {"/overlays/top-gift/preview-rose-v1.webp", "image/webp", "RIFF"},
      {"/app.js?v=1.14.0", "text/javascript; charset=utf-8", "cards"},
      {"/assets/unity-layout.json?v=1.14.0", "application/json; charset=utf-8", "720"},
      {"/universe/renderer.js", "text/javascript; charset=utf-8", "universe"},
      {"/shared/fonts/fonts.css", "text/css; charset=utf-8", "Barlow"},
      {"/shared/fonts/Barlow%20Bold.woff2", "font/woff2", "wOF2"},
      {"/shared/overlay-preferences.js", "text/javascript; charset=utf-8", "watchPreferences"},
      {"/overlays/fusion/frame-ready.js", "text/javascript; charset=utf-8", "fusion:child-ready"},
      // The carousel's hosted demo slides and the folders their base points to.
      {"/overlays/fusion/demo-top-gift", "text/html; charset=utf-8", "demo"},
      {"/gifts/top-gift/preview-rose-v1.webp", "image/webp", "RIFF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const HttpReply reply = server().get(c.target);
    ASSERT_EQ(reply.status, 200u);
    EXPECT_EQ(reply.header("content-type"), c.content_type);
    EXPECT_NE(reply.body.find(c.body_part), std::string::npos);
  }
  EXPECT_EQ(server().get("/overlays/fusion/demo-cards").status, 404u);  // not in the test tree
}

TEST_F(OverlayServer, NothingOutsideThePageFilesIsReachable) {
  // Two kinds of target are mixed. Some climb out of the page folders, with the dots, slashes or
  // backslashes written plainly or as %2e, %2f and %5c, or with %00 hiding the real end of a name.
  // Others name things that are not page files, such as a dot file, a script, a test module, a
  // README, an index.html or a stored token file.
  const std::string targets[] = {
      "/overlays/follow-alerts/../../../secret.txt",
      "/overlays/follow-alerts/%2e%2e/%2e%2e/%2e%2e/secret.txt",
      "/overlays/follow-alerts/..%2f..%2f..%2fsecret.txt",
      "/shared/..%2f..%2fsecret.txt",
      "/..%2fsecret.txt",
      "//secret.txt",
      "/%2fsecret.txt",
      "/overlays/follow-alerts/link.js",
      "/overlays/follow-alerts/.hidden.js",
      "/overlays/follow-alerts/tool.sh",
      "/overlays/follow-alerts/model.test.js",
      "/overlays/follow-alerts/README.md",
      "/shared/test/fixture.js",
      "/overlays/follow-alerts/app.js%00.png",
      "/overlays/follow-alerts/%5c..%5c..%5c..%5csecret.txt",
      "/overlays/follow-alerts/images/..%2f..%2f..%2f..%2fsecret.txt",
      "/assets/index.js",
      "/self-test/foreign-frame.html",
      "/index.html",
      "/overlays/cards/../../index.html",
      "/data/streamers/@page_user/tokens.json",
      "/cards/../secret.txt",
      "/overlays/gifts/index.html",
      "http://overlays.korrin.fr/secret.txt",
  };
  for (const auto& target : targets) {
    SCOPED_TRACE(target);
    const HttpReply reply = server().get(target);
    ASSERT_TRUE(reply.complete);
    // Both codes are accepted because a target may fail while it is parsed (400) or when no file
    // matches (404). What counts is that it is refused in full and that the secret text does not
    // appear.
    EXPECT_TRUE(reply.status == 404 || reply.status == 400) << reply.status;
    EXPECT_EQ(reply.body.find(kSecretText), std::string::npos);
  }
}

// Sends a well-formed admin request to the public listener under several methods and paths, then
// checks that none of them took effect.
TEST_F(OverlayServer, AdminRoutesAreRefusedOnThePublicListener) {
  const std::string token = token_for('a');
  const json issue = {{"streamer", "admin_probe"}, {"overlay", "top-gift"}, {"token", token}};
  struct Case {
    std::string method;
    std::string target;
    unsigned status;
  };
  // On this listener the method is judged first: POST, PUT and even HEAD on an existing file get
  // 405. A GET for an admin path is simply an unknown page, so it gets 404.
  const Case cases[] = {
      {"POST", "/tokens", 405},
      {"PUT", "/config", 405},
      {"POST", "/follows", 405},
      {"POST", "/overlays/top-gift/config", 405},
      {"GET", "/health", 404},
      {"GET", "/tokens", 404},
      {"HEAD", "/shared/fonts/fonts.css", 405},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    HttpRequest request;
    request.method = c.method;
    request.target = c.target;
    request.body = issue.dump();
    request.headers = {{"Content-Type", "application/json"}};
    const HttpReply reply = https_request(server().endpoint(), request);
    ASSERT_TRUE(reply.complete);
    EXPECT_EQ(reply.status, c.status);
    // HTTP requires a 405 answer to name the methods that are allowed, and here that is GET alone.
    if (c.status == 405) {
      EXPECT_EQ(reply.header("allow"), "GET");
    }
  }
  // The body sent above would have issued exactly this token. A 401 shows that the token is still
  // unknown, so the refusals were not just a status put on a request that was carried out.
  EXPECT_EQ(server().get("/overlays/top-gift/config?" + creds("admin_probe", token)).status, 401u);

  struct stat info {};
  ASSERT_EQ(::stat(server().admin_socket().c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  // The admin routes ask for no credentials in these tests, so the file mode is what limits who
  // may use them: 0600 lets only the owner connect. The mask 0777 removes the file type bits
  // before the comparison.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(OverlayServer, AdminInterfaceRefusesMalformedRequests) {
  struct Case {
    std::string method;
    std::string target;
    std::string body;
    unsigned status;
  };
  // Each bad row breaks one rule: cut-off JSON, a capital in the streamer name, an unknown
  // overlay, a token too short, an array where an object belongs, a viewer that is a string, an
  // event id that is an array, a picture id that is not hex. A known path with the wrong method
  // gets 404 here, not the 405 of the public listener.
  const Case cases[] = {
      {"POST", "/tokens", "{", 400},
      {"POST", "/tokens", R"({"streamer":"Bad","overlay":"top-gift"})", 400},
      {"POST", "/tokens", R"({"streamer":"ok","overlay":"nope"})", 400},
      {"POST", "/tokens", R"({"streamer":"ok","overlay":"top-gift","token":"ovl_short"})", 400},
      {"PUT", "/config", R"({"streamer":"ok","overlay":"top-gift","body":[1]})", 400},
      {"POST", "/follows", R"({"streamer":"ok","viewer":"v"})", 400},
      {"POST", "/cards", R"({"streamer":"ok","viewer":{},"event_id":[1]})", 400},
      {"PUT", "/pictures?streamer=ok&id=XYZ", "\x89PNG", 400},
      {"DELETE", "/tokens", "{}", 404},
      {"GET", "/nothing", "", 404},
      {"GET", "/health", "", 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target + " " + c.body);
    // The body goes out as raw text, since a helper that takes a JSON value could not send the
    // broken document of the first row.
    const HttpReply reply = admin_request(server().admin_socket(), c.method, c.target, c.body);
    ASSERT_TRUE(reply.complete);
    EXPECT_EQ(reply.status, c.status);
    // Refusals are JSON like the successful answer, so an admin client can parse a reply before it
    // looks at the status.
    EXPECT_TRUE(json::accept(reply.body));
  }
}

TEST_F(OverlayServer, AdminInterfaceAnswersRequestsOverItsLimits) {
  struct Case {
    std::string label;
    std::string target;
    std::string body;
    unsigned status;
  };
  // The first body is one byte over the limit: 4,194,305 against 4,194,304. In the second row the
  // padding sits in the request target, whose 20,480 bytes count towards the 16,384 allowed for
  // the header, and the tiny body makes sure that 413 cannot be the reason.
  const Case cases[] = {
      {"body over 4 MiB", "/pictures?streamer=ok&id=" + kPicture, std::string(4 * 1024 * 1024 + 1, 'x'), 413},
      {"header over 16 KiB", "/config?pad=" + std::string(20 * 1024, 'p'), "{}", 431},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const HttpReply reply = admin_request(server().admin_socket(), "PUT", c.target, c.body);
    // The answer has to arrive whole although the request is over the limit. A connection cut
    // without a reply would leave the sender guessing why.
    ASSERT_TRUE(reply.complete);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_TRUE(json::parse(reply.body).contains("error"));
  }
  // Just under the limit is read and judged on its content.
  const HttpReply largest = admin_request(server().admin_socket(), "PUT", "/pictures?streamer=ok&id=" + kPicture,
                                          std::string(4 * 1024 * 1024, 'x'));
  // Exactly 4 MiB passes the size check, so the limit itself is allowed. The 400 comes from the
  // content, as a run of x is no picture.
  EXPECT_EQ(largest.status, 400u);
}

TEST_F(OverlayServer, AdminHeadIsAnsweredLikeGetWithoutItsBody) {
  // Pipelined on one connection: a body after the HEAD answer would be read
  // as the start of the next answer.
  const std::string answer = admin_raw_exchange(server().admin_socket(),
                                                "HEAD /health HTTP/1.1\r\nHost: admin\r\n\r\n"
                                                "HEAD /nothing HTTP/1.1\r\nHost: admin\r\n\r\n"
                                                "GET /health HTTP/1.1\r\nHost: admin\r\nConnection: close\r\n\r\n");
  const std::string ok_body = R"({"ok":true})";
  // A HEAD answer ends at its blank line, so the next answer begins right after those four bytes.
  // The cuts below depend on it: a stray body would land at the start of head_missing.
  const std::size_t second = answer.find("\r\n\r\n") + 4;
  const std::size_t third = answer.find("\r\n\r\n", second) + 4;
  // When find fails it returns npos, and adding 4 wraps around to 3. Comparing with npos + 4
  // therefore catches a missing blank line, which a comparison with plain npos would miss.
  ASSERT_NE(third, std::string::npos + 4) << answer;
  const std::string head_health = answer.substr(0, second);
  const std::string head_missing = answer.substr(second, third - second);
  const std::string get_health = answer.substr(third);

  EXPECT_TRUE(head_health.starts_with("HTTP/1.1 200 ")) << head_health;
  // HEAD must announce the length GET would send, here the 11 bytes of the ok document, while
  // sending none of them.
  EXPECT_NE(head_health.find("Content-Length: " + std::to_string(ok_body.size()) + "\r\n"), std::string::npos);
  EXPECT_TRUE(head_missing.starts_with("HTTP/1.1 404 ")) << head_missing;
  EXPECT_TRUE(get_health.starts_with("HTTP/1.1 200 ")) << get_health;
  // The body must follow the blank line directly and end the whole exchange, so nothing may trail
  // after the last answer.
  EXPECT_TRUE(get_health.ends_with("\r\n\r\n" + ok_body)) << get_health;
}

TEST_F(OverlayServer, FollowPicturesAreServedToTheirStreamerOnly) {
  const std::string token = token_for('i');
  server().issue("picture_user", "follow-alerts", token);
  // The same token is issued to a second streamer on purpose. That streamer's request then passes
  // the credential check, and only the ownership of the picture is left to refuse it.
  server().issue("picture_other", "follow-alerts", token);
  ASSERT_EQ(admin_request(server().admin_socket(), "PUT", "/pictures?streamer=picture_user&id=" + kPicture, kPng).status,
            200u);
  const std::string path = "/overlays/follow-alerts/images/";

  const HttpReply picture = server().get(path + kPicture + "?" + creds("picture_user", token));
  ASSERT_EQ(picture.status, 200u);
  EXPECT_EQ(picture.header("content-type"), "image/png");
  EXPECT_EQ(picture.body, kPng);

  // Another streamer's picture, an id that was never stored and an id in the wrong case all give
  // the same 404, so the answer does not tell whether a picture exists for someone else.
  EXPECT_EQ(server().get(path + kPicture + "?" + creds("picture_other", token)).status, 404u);
  EXPECT_EQ(server().get(path + "ffffffffffffffffffffffffffffffff?" + creds("picture_user", token)).status, 404u);
  EXPECT_EQ(server().get(path + "0123456789ABCDEF0123456789abcdef?" + creds("picture_user", token)).status, 404u);
}

TEST_F(OverlayServer, FollowsReachBothFollowFeedsAndAreNeverReplayedToAlerts) {
  const std::string alerts_token = token_for('f');
  const std::string last_token = token_for('l');
  server().issue("follow_user", "follow-alerts", alerts_token);
  server().issue("follow_user", "last-follow", last_token);
  server().issue("follow_bystander", "follow-alerts", alerts_token);
  // Pushed before any feed is open. The last follow page must still receive it on connecting,
  // while the alerts feed must not, since an alert shown twice would announce an old follow as
  // new.
  const std::string earlier = server().push_follow("follow_user", "early_bird");

  WsClient alerts(server().endpoint());
  ASSERT_TRUE(alerts.connect("/overlays/follow-alerts/ws?" + creds("follow_user", alerts_token)));
  WsClient bystander(server().endpoint());
  ASSERT_TRUE(bystander.connect("/overlays/follow-alerts/ws?" + creds("follow_bystander", alerts_token)));

  // The last follow page gets its status, then the latest follow at once.
  WsClient last(server().endpoint());
  ASSERT_TRUE(last.connect("/overlays/last-follow/ws?" + creds("follow_user", last_token)));
  // The order is part of the contract: first the status frame, then the stored follow. These reads
  // do not skip frames, so a change of order fails here.
  const WsEvent status = last.next();
  ASSERT_EQ(status.kind, WsEvent::Kind::message);
  EXPECT_EQ(json::parse(status.text), json::parse(R"({"type":"status","connected":true})"));
  const WsEvent replay = last.next();
  ASSERT_EQ(replay.kind, WsEvent::Kind::message);
  EXPECT_EQ(json::parse(replay.text)["sequence"], earlier);
  EXPECT_EQ(json::parse(replay.text)["viewer"]["viewer_username"], "early_bird");

  const std::string sequence = server().push_follow("follow_user", "new_fan");
  // Sequences are decimal strings, so they are turned into numbers before adding one. No other
  // follow is pushed for this streamer in between, so the new number must be the very next.
  EXPECT_EQ(std::stoull(sequence), std::stoull(earlier) + 1);

  // The first frame on the alerts feed has to be new_fan. Had the earlier follow been replayed,
  // early_bird would turn up here instead.
  const WsEvent alert = alerts.next();
  ASSERT_EQ(alert.kind, WsEvent::Kind::message);
  const json frame = json::parse(alert.text);
  EXPECT_EQ(frame["type"], "follow");
  EXPECT_EQ(frame["overlay_id"], "follow-alerts");
  EXPECT_EQ(frame["streamer_username"], "follow_user");
  EXPECT_EQ(frame["sequence"], sequence);  // a decimal string, not a number
  EXPECT_EQ(frame["viewer"]["viewer_username"], "new_fan");
  const std::string at = frame["requested_at"];
  // Twenty-four characters ending in Z match a UTC time with milliseconds, in the form
  // YYYY-MM-DDTHH:MM:SS.mmmZ.
  EXPECT_EQ(at.size(), 24u);
  EXPECT_EQ(at.back(), 'Z');

  const WsEvent last_follow = last.next();
  ASSERT_EQ(last_follow.kind, WsEvent::Kind::message);
  EXPECT_EQ(json::parse(last_follow.text)["overlay_id"], "last-follow");
  EXPECT_EQ(json::parse(last_follow.text)["sequence"], sequence);

  // Another streamer's feed hears nothing of it.
  EXPECT_EQ(bystander.next(300ms).kind, WsEvent::Kind::timeout);
}

TEST_F(OverlayServer, RevokingATokenEndsItsFeedsWith1008) {
  const std::string revoked = token_for('d');
  const std::string kept = token_for('k');
  server().issue("revoke_user", "follow-alerts", revoked);
  server().issue("revoke_user", "follow-alerts", kept);
  // Issuing the same string for the cards sets up the check that a revocation ends only the feeds
  // of the overlay it names.
  server().issue("revoke_user", "cards", revoked);

  WsClient doomed(server().endpoint());
  ASSERT_TRUE(doomed.connect("/overlays/follow-alerts/ws?" + creds("revoke_user", revoked)));
  WsClient cards(server().endpoint());
  ASSERT_TRUE(cards.connect("/ws?" + creds("revoke_user", revoked)));
  // The status is taken off the feed now, so that the next event read from it is the close that
  // follows its own revocation.
  ASSERT_EQ(cards.next().kind, WsEvent::Kind::message);  // status
  WsClient survivor(server().endpoint());
  ASSERT_TRUE(survivor.connect("/overlays/follow-alerts/ws?" + creds("revoke_user", kept)));

  server().revoke("revoke_user", "follow-alerts", revoked);
  // The follow page is told in two steps: a message it can act on, then the close. Code 1008 is
  // the WebSocket code for a policy violation.
  const WsEvent denied = doomed.next();
  ASSERT_EQ(denied.kind, WsEvent::Kind::message);
  EXPECT_EQ(json::parse(denied.text), json::parse(R"({"type":"access_denied"})"));
  const WsEvent closed = doomed.next();
  ASSERT_EQ(closed.kind, WsEvent::Kind::closed);
  EXPECT_EQ(closed.close_code, 1008);

  // The same token on another overlay, and another token on this one, live on.
  server().push_follow("revoke_user", "still_here");
  // No status frame precedes the follow on this feed, so the first event can be parsed directly.
  EXPECT_EQ(json::parse(survivor.next().text)["viewer"]["viewer_username"], "still_here");
  server().revoke("revoke_user", "cards", revoked);
  // The cards feed closes at once, without the access_denied message that the follow alerts feed
  // sends first. A close also shows that this feed had lived through the earlier revocation.
  const WsEvent cards_closed = cards.next();
  ASSERT_EQ(cards_closed.kind, WsEvent::Kind::closed);
  EXPECT_EQ(cards_closed.close_code, 1008);

  // A refused token is let in only to be closed with 1008, which the pages
  // read as "access refused" (a refused handshake would read as an outage).
  struct Case {
    std::string label;
    std::string target;
  };
  // Covers four ways for a token to fail, spread over the three feed paths. The connection opens
  // in each case, and the very first event must be the close, with no status or other frame before
  // it.
  const Case refusals[] = {
      {"revoked", "/overlays/follow-alerts/ws?" + creds("revoke_user", revoked)},
      {"unknown", "/overlays/last-follow/ws?" + creds("revoke_user", token_for('q'))},
      {"malformed", "/ws?" + creds("revoke_user", "ovl_short")},
      {"missing", "/ws"},
  };
  for (const auto& c : refusals) {
    SCOPED_TRACE(c.label);
    WsClient client(server().endpoint());
    ASSERT_TRUE(client.connect(c.target));
    const WsEvent event = client.next();
    ASSERT_EQ(event.kind, WsEvent::Kind::closed);
    EXPECT_EQ(event.close_code, 1008);
  }
}

TEST_F(OverlayServer, CardFeedSendsCardsAndWhatAReconnectingPageMissed) {
  const std::string token = token_for('v');
  server().issue("card_user", "cards", token);
  const std::string feed = "/ws?token=" + token + "&streamer=card_user";
  // Publishes one card and returns its sequence, or an empty string if the answer has none. It
  // uses EXPECT and not ASSERT because ASSERT returns without a value, which does not compile in a
  // lambda that returns a string.
  auto push_card = [&](const std::string& id) {
    const json card = {{"streamer", "card_user"},
                       {"event_id", id},
                       {"viewer", {{"viewer_username", "fan_" + id}, {"card_settings", json::object()}}}};
    const HttpReply reply = server().admin("POST", "/cards", card);
    EXPECT_EQ(reply.status, 200u) << reply.body;
    return json::parse(reply.body).value("sequence", "");
  };

  WsClient client(server().endpoint());
  ASSERT_TRUE(client.connect(feed));
  ASSERT_TRUE(client.send_text("ping"));  // the page's keep-alive is accepted and ignored
  const std::string first = push_card("e1");
  const WsEvent card = next_non_status(client);
  ASSERT_EQ(card.kind, WsEvent::Kind::message);
  const json frame = json::parse(card.text);
  EXPECT_EQ(frame["type"], "card");
  EXPECT_EQ(frame["streamer_username"], "card_user");
  EXPECT_EQ(frame["event_id"], "e1");
  EXPECT_EQ(frame["sequence"], first);
  // The card was published without a trigger, so "stats" is the value the server fills in.
  EXPECT_EQ(frame["trigger"], "stats");
  EXPECT_EQ(frame["viewer"]["viewer_username"], "fan_e1");
  EXPECT_TRUE(frame["requested_at"].is_string());

  push_card("e2");
  push_card("e3");
  WsClient reconnected(server().endpoint());
  // The value of after is the last card already seen and is not sent again: with e1's number the
  // page gets e2, then e3, in the order they were published.
  ASSERT_TRUE(reconnected.connect(feed + "&after=" + first));
  EXPECT_EQ(json::parse(next_non_status(reconnected).text)["event_id"], "e2");
  EXPECT_EQ(json::parse(next_non_status(reconnected).text)["event_id"], "e3");

  // Without `after`, the feed starts at the current card.
  WsClient fresh(server().endpoint());
  ASSERT_TRUE(fresh.connect(feed));
  // Three cards are stored by now, yet only the status arrives. The silence of 300 ms that follows
  // shows that none of the old cards is sent.
  const WsEvent status = fresh.next();
  ASSERT_EQ(status.kind, WsEvent::Kind::message);
  EXPECT_EQ(json::parse(status.text)["type"], "status");
  EXPECT_EQ(fresh.next(300ms).kind, WsEvent::Kind::timeout);
}

TEST_F(OverlayServer, FeedPathsWithoutAnUpgradeAndUpgradesElsewhereAreRefused) {
  // The request carries no credentials either, and still gets 426 (Upgrade Required) rather than
  // 401: the missing upgrade is reported first.
  EXPECT_EQ(server().get("/overlays/follow-alerts/ws").status, 426u);
  WsClient client(server().endpoint());
  // A config path is not a feed, so the WebSocket handshake fails there. This differs from a feed
  // path with a bad token, where the handshake succeeds and a close follows.
  EXPECT_FALSE(client.connect("/overlays/top-gift/config"));
}

// ---------------------------------------------------------------------------
// Limits, each with a server of its own.

// True once a plain request is served again, after the places it needed
// were freed (the server sees closed sockets a moment later).
bool served_again(TestServer& server) {
  // The 30 seconds are only an upper bound for a slow machine. A request that fails while the
  // places are still taken is tried again every 20 ms, and the first 200 ends the wait.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  for (;;) {
    if (server.get("/shared/fonts/fonts.css").status == 200) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
}

TEST(OverlayServerLimits, IdleConnectionsAreClosed) {
  // The first list holds extra command-line options for the server. The second value is a folder
  // to start from, left empty here and filled in by the restart tests.
  TestServer server({{"--idle-timeout-ms", "300"}, {}});
  ASSERT_TRUE(server.started());
  TlsConnection idle(server.endpoint());
  ASSERT_TRUE(idle.open());
  // The limit is 300 ms but the test waits up to 10 seconds, so a loaded machine does not fail it.
  // The socket has finished TLS and sent nothing more.
  EXPECT_TRUE(idle.closed_by_server(10s));

  // Kept alive after a request, it gets the same time for the next one.
  TlsConnection kept(server.endpoint());
  ASSERT_TRUE(kept.open());
  // HTTP/1.1 keeps a connection open unless told otherwise, so leaving out a Connection header is
  // enough to reach the waiting state between requests.
  ASSERT_TRUE(kept.write("GET /shared/fonts/fonts.css HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_EQ(kept.read_response().status, 200u);
  EXPECT_TRUE(kept.closed_by_server(10s));
}

TEST(OverlayServerLimits, IdleSocketsFromOneAddressLeaveRoomForOthers) {
  // Deadlines far away: only the caps decide here.
  TestServer server({{"--max-connections", "6", "--max-connections-per-address", "2", "--handshake-timeout-ms",
                      "60000", "--request-timeout-ms", "60000", "--idle-timeout-ms", "60000"},
                     {}});
  ASSERT_TRUE(server.started());
  std::vector<TcpConnection> flood;
  for (int i = 0; i < 8; ++i) {
    flood.emplace_back("127.0.0.1", server.endpoint().port);
    // Opening succeeds for all eight, because the system completes a TCP connection before the
    // server decides about it. The drop only shows afterwards, which is why the closed ones are
    // counted below: 8 opened minus a share of 2 leaves 6.
    ASSERT_TRUE(flood.back().open());
  }
  // The server keeps two of them and drops the others at once.
  EXPECT_EQ(wait_for_closed(flood, 6, 10s), 6u);

  // A different loopback source address counts as a different host. The totals fit as well: two
  // flood sockets, this request and the feed below make at most four of the six places.
  const Endpoint neighbour = server.endpoint().from("127.0.0.2");
  EXPECT_EQ(https_get(neighbour, "/shared/fonts/fonts.css").status, 200u);
  WsClient feed(server.endpoint().from("127.0.0.3"));
  // No credentials are sent. The feed would be closed with 1008 later, but only the handshake
  // matters here, as it needs a free place.
  EXPECT_TRUE(feed.connect("/ws"));
  // The flooding host itself is at its share.
  TlsConnection more(server.endpoint());
  // This one comes from the default address, the same as the flood, so it is dropped before TLS
  // completes even though the server still has places left.
  EXPECT_FALSE(more.open());

  // Its places come back when its sockets end.
  flood.clear();
  EXPECT_TRUE(served_again(server));
}

TEST(OverlayServerLimits, ClientsThatStallBeforeTheirRequestAreCut) {
  // The idle timeout is set far away on purpose, so a connection that ends within the test's 10
  // seconds was cut by the handshake or the request deadline.
  TestServer server({{"--handshake-timeout-ms", "300", "--request-timeout-ms", "300", "--idle-timeout-ms", "60000"}, {}});
  ASSERT_TRUE(server.started());
  const std::string token = token_for('w');
  server.issue("stall_user", "follow-alerts", token);
  const std::string request = "GET /shared/fonts/fonts.css HTTP/1.1\r\nHost: x\r\n\r\n";
  // The header block is never finished. Its 55 bytes at 20 ms each take about 1.1 seconds, well
  // over the 300 ms allowed. The deadline has to run from the start of the request: if each byte
  // renewed it, a slow sender could hold its place for as long as it liked.
  const std::string slow_header = "GET /shared/fonts/fonts.css HTTP/1.1\r\nHost: x\r\nX-Slow: ";

  // Clients that behave, opened first: a follow feed and a kept-alive
  // connection between two requests. The deadlines must spare them.
  WsClient feed(server.endpoint());
  ASSERT_TRUE(feed.connect("/overlays/follow-alerts/ws?" + TestServer::credentials("stall_user", token)));
  TlsConnection kept(server.endpoint());
  ASSERT_TRUE(kept.open());
  ASSERT_TRUE(kept.write(request));
  // Reading the whole answer matters twice: it puts the connection between two requests, and it
  // leaves nothing behind to confuse the second read at the end.
  ASSERT_EQ(kept.read_response().status, 200u);

  struct Case {
    std::string label;
    // Plays one kind of stalling client and tells whether the server ended it within 10 seconds.
    // The functions refer to this test's local variables, so they must run before it returns.
    std::function<bool()> cut;
  };
  const Case cases[] = {
      {"never starts TLS",
       [&] {
         std::vector<TcpConnection> silent;
         silent.emplace_back("127.0.0.1", server.endpoint().port);
         return silent.front().open() && wait_for_closed(silent, 1, 10s) == 1;
       }},
      {"TLS, then no request",
       [&] {
         TlsConnection client(server.endpoint());
         return client.open() && client.closed_by_server(10s);
       }},
      {"one header byte at a time",
       [&] {
         TlsConnection client(server.endpoint());
         return client.open() && client.trickle_until_closed(slow_header, 20ms, 10s);
       }},
      {"a second request, one header byte at a time",
       [&] {
         TlsConnection client(server.endpoint());
         // The first request must be answered, or the case would only repeat the one before it.
         // The deadline has to apply anew to every request on a kept connection, not just to its
         // first.
         if (!client.open() || !client.write(request) || client.read_response().status != 200) return false;
         return client.trickle_until_closed(slow_header, 20ms, 10s);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_TRUE(c.cut());
  }

  // By now the deadlines have passed many times over for the two above.
  ASSERT_TRUE(kept.write(request));
  // A 200 here shows that a connection between two requests falls under the 60-second idle timeout
  // and not under the 300 ms request deadline.
  EXPECT_EQ(kept.read_response().status, 200u);
  server.push_follow("stall_user", "patient_fan");
  const WsEvent follow = feed.next();
  ASSERT_EQ(follow.kind, WsEvent::Kind::message);
  EXPECT_EQ(json::parse(follow.text)["viewer"]["viewer_username"], "patient_fan");
}

TEST(OverlayServerLimits, ConnectionsBeyondTheCapAreDropped) {
  TestServer server({{"--max-connections", "2"}, {}});
  ASSERT_TRUE(server.started());
  const std::string token = token_for('q');
  server.issue("cap_user", "cards", token);
  // Two open feeds: neither only waits, so neither gives its place up.
  auto first = std::make_unique<WsClient>(server.endpoint());
  // This client stays open until the test ends, while the first is held by a pointer so that it
  // can be closed halfway.
  WsClient second(server.endpoint());
  ASSERT_TRUE(first->connect("/ws?" + TestServer::credentials("cap_user", token)));
  ASSERT_TRUE(second.connect("/ws?" + TestServer::credentials("cap_user", token)));
  TlsConnection third(server.endpoint());
  // Both places belong to feeds in use, so the third connection is dropped before its TLS
  // handshake completes.
  EXPECT_FALSE(third.open());

  // Once a connection ends, its place is free again.
  first.reset();
  EXPECT_TRUE(served_again(server));
}

TEST(OverlayServerLimits, AWaitingConnectionGivesItsPlaceToANewcomer) {
  // With all deadlines at 60 seconds, no timer can free a place while the test runs. If the
  // newcomer gets in, it is because the server gave it the waiting socket's place.
  TestServer server({{"--max-connections", "2", "--handshake-timeout-ms", "60000", "--request-timeout-ms", "60000",
                      "--idle-timeout-ms", "60000"},
                     {}});
  ASSERT_TRUE(server.started());
  const std::string token = token_for('r');
  server.issue("cap_user", "cards", token);
  WsClient feed(server.endpoint());
  ASSERT_TRUE(feed.connect("/ws?" + TestServer::credentials("cap_user", token)));
  // Taken off now so that the next frame read from this feed is the card published after the
  // newcomer was served.
  ASSERT_EQ(feed.next().kind, WsEvent::Kind::message);  // status
  std::vector<TcpConnection> idle;
  idle.emplace_back("127.0.0.1", server.endpoint().port);
  ASSERT_TRUE(idle.back().open());
  // Full: the idle socket is closed for the newcomer, the feed is kept.
  EXPECT_EQ(https_get(server.endpoint().from("127.0.0.2"), "/shared/fonts/fonts.css").status, 200u);
  EXPECT_EQ(wait_for_closed(idle, 1, 10s), 1u);
  ASSERT_EQ(server.admin("POST", "/cards", {{"streamer", "cap_user"}, {"viewer", {{"viewer_username", "kept"}}}}).status, 200u);
  const WsEvent card = feed.next();
  ASSERT_EQ(card.kind, WsEvent::Kind::message);
  EXPECT_EQ(json::parse(card.text)["viewer"]["viewer_username"], "kept");
}

// Many hosts each holding as many idle or slow connections as they may
// cannot lock out a newcomer: near the cap, a connection that only waits
// gives its place up, and open page feeds keep theirs.
TEST(OverlayServerLimits, IdleSocketsFromManyAddressesLockNobodyOut) {
  // Deadlines far away: only the caps and what the server reclaims decide.
  TestServer server({{"--max-connections", "512", "--handshake-timeout-ms", "60000", "--request-timeout-ms", "60000",
                      "--idle-timeout-ms", "60000"},
                     {}});
  ASSERT_TRUE(server.started());
  const std::string token = token_for('m');
  server.issue("many_user", "follow-alerts", token);
  server.issue("many_user", "cards", token);
  // The page feeds come from an address that takes no part in the flood, so the share of a
  // flooding host is never counted against them.
  const Endpoint viewer = server.endpoint().from("127.0.9.1");
  WsClient alerts(viewer);
  ASSERT_TRUE(alerts.connect("/overlays/follow-alerts/ws?" + TestServer::credentials("many_user", token)));
  WsClient cards(viewer);
  ASSERT_TRUE(cards.connect("/ws?" + TestServer::credentials("many_user", token)));
  ASSERT_EQ(cards.next().kind, WsEvent::Kind::message);  // status

  // 50 hosts, 40 connections each: silent before TLS, silent after it, and
  // kept alive after one request.
  std::vector<TcpConnection> silent;
  // Holding the connections here keeps them open until the test ends. One that fails a step below
  // is destroyed at the continue and so gives its place back.
  std::vector<std::unique_ptr<TlsConnection>> waiting;
  const std::string request = "GET /shared/fonts/fonts.css HTTP/1.1\r\nHost: x\r\n\r\n";
  for (int host = 0; host < 50; ++host) {
    const Endpoint from = server.endpoint().from("127.10." + std::to_string(host) + ".1");
    for (int i = 0; i < 14; ++i) silent.emplace_back(from.source, from.port);
    for (int i = 0; i < 26; ++i) {
      auto connection = std::make_unique<TlsConnection>(from);
      if (!connection->open(2s)) continue;  // over its host's share
      // Even numbers send one request and stay open after it, odd numbers stop after TLS, so each
      // host tries 13 of either kind.
      if (i % 2 == 0 && (!connection->write(request) || connection->read_response(2s).status != 200)) continue;
      waiting.push_back(std::move(connection));
    }
  }

  // A newcomer's page and a studio's publish request are both served; the
  // time is recorded rather than judged, so that a loaded machine cannot
  // fail the test.
  const auto asked = std::chrono::steady_clock::now();
  // This address has not connected before, so its own share cannot be what refuses it. Only the
  // cap on all connections is at stake.
  const HttpReply page = https_get(server.endpoint().from("127.0.200.1"), "/shared/fonts/fonts.css");
  RecordProperty("newcomer_ms", static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                     std::chrono::steady_clock::now() - asked)
                                                     .count()));
  EXPECT_EQ(page.status, 200u);
  const std::string key = server.publish_key("many_user");
  EXPECT_EQ(server.publish("GET", "/publish/many_user/health", key).status, 200u);

  // The feeds opened before the flood are still there.
  server.push_follow("many_user", "steady_fan");
  const WsEvent follow = alerts.next();
  ASSERT_EQ(follow.kind, WsEvent::Kind::message);
  EXPECT_EQ(json::parse(follow.text)["viewer"]["viewer_username"], "steady_fan");
  ASSERT_EQ(server.admin("POST", "/cards", {{"streamer", "many_user"}, {"viewer", {{"viewer_username", "steady_card"}}}})
                .status,
            200u);
  const WsEvent card = cards.next();
  ASSERT_EQ(card.kind, WsEvent::Kind::message);
  EXPECT_EQ(json::parse(card.text)["viewer"]["viewer_username"], "steady_card");
}


TEST(OverlayServerLimits, OversizedRequestsAreRefused) {
  TestServer server;
  ASSERT_TRUE(server.started());
  {
    TlsConnection connection(server.endpoint());
    ASSERT_TRUE(connection.open());
    // The filler of 20,480 bytes goes in a single header line, and the answer must be a readable
    // 431 rather than a dropped connection.
    ASSERT_TRUE(connection.write("GET /shared/fonts/fonts.css HTTP/1.1\r\nHost: x\r\nX-Filler: " +
                                 std::string(20 * 1024, 'a') + "\r\n\r\n"));
    EXPECT_EQ(connection.read_response().status, 431u);
  }
  {
    TlsConnection connection(server.endpoint());
    ASSERT_TRUE(connection.open());
    // A public request has no use for a body, so even 4096 bytes on a GET are refused with 413,
    // while the admin side reads up to 4 MiB.
    ASSERT_TRUE(connection.write("GET /shared/fonts/fonts.css HTTP/1.1\r\nHost: x\r\nContent-Length: 4096\r\n\r\n" +
                                 std::string(4096, 'b')));
    EXPECT_EQ(connection.read_response().status, 413u);
  }
}

TEST(OverlayServerRestart, TokensSettingsAndTheLastFollowSurviveARestart) {
  const std::string token = token_for('t');
  std::filesystem::path root;
  std::string etag;
  {
    TestServer first;
    ASSERT_TRUE(first.started());
    // Must come before the block ends: the second server starts from the folder this one leaves
    // behind.
    first.keep_root();
    root = first.root();
    first.issue("restart_user", "last-follow", token);
    first.issue("restart_user", "top-gift", token);
    etag = first.set_config("restart_user", "top-gift", {{"settings", {{"giftSize", 99}}}});
    first.push_follow("restart_user", "loyal_fan");
    EXPECT_EQ(first.stop(), 0);
    // An orderly stop exits with 0 and removes its admin socket. A killed server leaves the file
    // behind, which the last test of this document relies on.
    EXPECT_FALSE(std::filesystem::exists(first.admin_socket()));
  }
  TestServer second({{}, root});
  ASSERT_TRUE(second.started());
  const HttpReply config = second.get("/overlays/top-gift/config?" + TestServer::credentials("restart_user", token),
                                      {{"If-None-Match", etag}});
  // One status proves two things: the token is still accepted, or this would be 401, and the
  // stored settings still give the same tag, or this would be 200.
  EXPECT_EQ(config.status, 304u);
  WsClient last(second.endpoint());
  ASSERT_TRUE(last.connect("/overlays/last-follow/ws?" + TestServer::credentials("restart_user", token)));
  // Skips the status frame and returns the stored follow. No follow is pushed to the second
  // server, so it can only have come from disk.
  const WsEvent follow = next_non_status(last);
  ASSERT_EQ(follow.kind, WsEvent::Kind::message);
  EXPECT_EQ(json::parse(follow.text)["viewer"]["viewer_username"], "loyal_fan");
}

// The latest follow is written off the request's road, a moment after it is
// delivered: a crash then loses at most that moment, never an older follow.
TEST(OverlayServerRestart, TheLastFollowSurvivesACrashOnceItsWriteIsDue) {
  const std::string token = token_for('k');
  std::filesystem::path root;
  {
    TestServer first;
    ASSERT_TRUE(first.started());
    first.keep_root();
    root = first.root();
    first.issue("crash_user", "last-follow", token);
    std::string sequence;
    // Fifty follows in quick succession, for a streamer with none before, so the last sequence is
    // "50". Only the newest has to reach the disk.
    for (int i = 1; i <= 50; ++i) sequence = first.push_follow("crash_user", "fan_" + std::to_string(i));
    ASSERT_EQ(sequence, "50");
    // Wait for the write (its window is a second) rather than for a time.
    const auto file = first.data_dir() / "streamers" / "@crash_user" / "last-follow.json";
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    auto written = [&] {
      std::ifstream in(file);
      // With exceptions turned off, a file that is missing or not yet complete gives a value that
      // is no object. The check is then false and the wait goes on, where an exception would end
      // the test.
      const json doc = json::parse(in, nullptr, false);
      return doc.is_object() && doc.value("sequence", "") == "50";
    };
    while (!written() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(written());
    // SIGKILL cannot be caught, so the server has no chance to save anything on the way out. The
    // second server finds only what was already written.
    ASSERT_EQ(::kill(first.pid(), SIGKILL), 0);
  }
  TestServer second({{}, root});
  ASSERT_TRUE(second.started());
  WsClient last(second.endpoint());
  ASSERT_TRUE(last.connect("/overlays/last-follow/ws?" + TestServer::credentials("crash_user", token)));
  const WsEvent follow = next_non_status(last);
  ASSERT_EQ(follow.kind, WsEvent::Kind::message);
  EXPECT_EQ(json::parse(follow.text)["viewer"]["viewer_username"], "fan_50");
  EXPECT_EQ(json::parse(follow.text)["sequence"], "50");
  // Sequences go on from there.
  EXPECT_EQ(second.push_follow("crash_user", "fan_51"), "51");
}

// ---------------------------------------------------------------- start-up refusals

// An address or socket the server cannot use ends its start with one
// sentence and a failure status; a live server's socket and port are left
// to it.
TEST(OverlayServerStart, RefusesAnUnusableAddressOrSocketInOneSentence) {
  TestServer live;
  ASSERT_TRUE(live.started());
  const auto root = live.root();
  const std::string own_port = "127.0.0.1:" + std::to_string(live.endpoint().port);
  // 120 bytes under the server's own short folder.
  std::string long_name = "admin-";
  // The extra one counts the slash between folder and name.
  const std::size_t folder_bytes = root.string().size() + 1;
  // Pads the name so that the whole path is 120 bytes long. With a folder of 20 bytes,
  // folder_bytes is 21 and the padding is 120 - 21 - 6 - 5 = 88. The sizes are unsigned, so a
  // folder path longer than 108 bytes would make the sum wrap around instead of going negative.
  long_name += std::string(120 - folder_bytes - long_name.size() - 5, 'x') + ".sock";
  const auto long_socket = root / long_name;
  ASSERT_EQ(long_socket.string().size(), 120u);

  struct Case {
    std::string name;
    std::string listen;
    std::string admin_socket;
    // A piece of text the server's refusal must contain, so that a start that fails for some other
    // reason does not pass.
    std::string mention;
  };
  // Each row has a single fault. The socket rows listen on port 0, which lets the system pick a
  // free port, and the address rows use a socket path that no server holds.
  const std::vector<Case> cases{
      {"socket path of 120 bytes", "127.0.0.1:0", long_socket.string(), "a Unix socket can hold"},
      {"socket folder missing", "127.0.0.1:0", (root / "no-such-folder" / "admin.sock").string(), "does not exist"},
      {"socket a live server holds", "127.0.0.1:0", live.admin_socket().string(), "another server is listening"},
      {"port already bound", own_port, (root / "second.sock").string(), "cannot listen on 127.0.0.1:"},
      {"address that is no IP", "overlays.invalid:8443", (root / "second.sock").string(), "not an IP address"},
      {"address without a port", "garbage", (root / "second.sock").string(), "--listen"},
      {"port out of range", "127.0.0.1:70000", (root / "second.sock").string(), "--listen"},
  };
  for (const auto& c : cases) {
    // Pages, certificate and key are borrowed from the live server so that they cannot be the
    // cause of the refusal. The data folder is a separate one, so a refused start does not touch
    // the live server's files.
    const auto ending = brindle::testing::run_to_end(
        OVERLAY_SERVER_BINARY, {"--listen", c.listen, "--pages", (root / "pages").string(), "--data",
                                (root / "refused-data").string(), "--cert", (root / "cert.pem").string(), "--key",
                                (root / "key.pem").string(), "--admin-socket", c.admin_socket});
    brindle::testing::expect_clear_refusal(ending, c.mention, c.name);
  }
  // The live server still owns its socket and answers on it.
  EXPECT_EQ(live.admin("GET", "/health", nullptr).status, 200u);
}

// A socket file left by a server that died is not in anyone's use: the next
// server takes its place.
TEST(OverlayServerStart, ReplacesTheSocketADeadRunLeft) {
  std::filesystem::path root;
  {
    TestServer first;
    ASSERT_TRUE(first.started());
    first.keep_root();
    root = first.root();
    // Killed outright, it leaves its socket file behind.
    ::kill(first.pid(), SIGKILL);
    // Collects the ended process. The result is ignored because a killed server does not end with
    // status 0.
    first.stop();
    struct stat left {};
    // lstat looks at the path itself, which makes sure the leftover is there. Without it the
    // second start would prove nothing.
    ASSERT_EQ(::lstat(first.admin_socket().c_str(), &left), 0);
    ASSERT_TRUE(S_ISSOCK(left.st_mode));
  }
  // Binding a Unix socket to a path that exists fails even when nobody listens on it, so the new
  // server has to clear the old file away first. It may do that only for a dead one: the test
  // above has a live socket refused.
  TestServer second({{}, root});
  ASSERT_TRUE(second.started());
  EXPECT_EQ(second.admin("GET", "/health", nullptr).status, 200u);
}

}  // namespace
}  // namespace overlay_server::testing
