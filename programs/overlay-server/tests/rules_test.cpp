// Tables of cases for the pure rules: request targets, credentials, routes,
// entity tags, live documents, the JSON guard and the command line.
#include <gtest/gtest.h>

#include <list>

#include "connection_limits.h"
#include "content_types.h"
#include "credentials.h"
#include "etag.h"
#include "json_guard.h"
#include "live_document.h"
#include "options.h"
#include "request_target.h"
#include "routes.h"

namespace overlay_server {
namespace {

using brindle::net::ConnectionLimits;

// The prefix and 43 more characters, 47 in all, with a "_" and a "-" among them. The credential
// cases cut or extend this value by one to test the exact length.
const std::string kToken = "ovl_abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLM0_-9";

// Each case gives a raw target and the decoded path expected from it, or nothing when the target
// has to be refused.
TEST(RequestTarget, RefusesEveryPathThatCouldLeaveTheTree) {
  struct Case {
    std::string target;
    std::optional<std::string> path;
  };
  // The forms are judged after percent-decoding, so "%2e%2e" is refused just like "..". A "%"
  // without two hex digits is refused and not kept as text. Empty segments are refused too, and
  // with them a trailing slash, though "/" alone is accepted.
  const Case cases[] = {
      {"/overlays/top-gift/overlay?streamer=a", "/overlays/top-gift/overlay"},
      {"/shared/fonts/Barlow%20Bold.woff2", "/shared/fonts/Barlow Bold.woff2"},
      {"/", "/"},
      {"/a/../b", std::nullopt},
      {"/a/./b", std::nullopt},
      {"/a/%2e%2e/b", std::nullopt},
      {"/a/%2E%2E%2Fsecret", std::nullopt},  // decodes to "/a/../secret"
      {"/a/..%2f..%2fsecret", std::nullopt},
      {"//etc/passwd", std::nullopt},
      {"/a//b", std::nullopt},
      {"/a/b/", std::nullopt},
      {"/a%00.png", std::nullopt},
      {"/a%5c..%5csecret", std::nullopt},  // backslashes
      {"/a\\b", std::nullopt},
      {"/a%zz", std::nullopt},
      {"/a%2", std::nullopt},
      {"/a#frag", std::nullopt},
      {"http://host/a", std::nullopt},
      {"*", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const auto split = split_target(c.target);
    // Fatal, because the lines below read both optionals and rely on them being set or empty
    // together.
    ASSERT_EQ(split.has_value(), c.path.has_value());
    if (split) {
      EXPECT_EQ(split->path, *c.path);
    }
  }
}

TEST(RequestTarget, ReadsFormPairsLikeABrowser) {
  // The empty pieces at "&&" and at the end add no pair. "+" becomes a space, a bare "c" gets an
  // empty value, "%41" decodes to A while the cut-off "%2" stays as written, and only the first
  // "=" splits, so e is "f=g".
  const auto pairs = parse_form("a=1&&b=x+y&c&d=%41%2&e=f=g&=h&");
  const FormPairs expected{{"a", "1"}, {"b", "x y"}, {"c", ""}, {"d", "A%2"}, {"e", "f=g"}, {"", "h"}};
  EXPECT_EQ(pairs, expected);
}

TEST(JsonGuard, ReadsTheWholeTextNotJustWhatComesBeforeANul) {
  // nlohmann's parser takes a NUL byte for the end of the text; a body with
  // one must not be read as the value in front of it.
  using namespace std::string_view_literals;
  // The sv suffix takes the length from the literal itself. A view made from a plain character
  // pointer would end at the first NUL, and the cases would lose the very bytes they test.
  const std::string_view refused[] = {"{\"a\":1}\0{\"b\":"sv, "1\0"sv, "[]\0]"sv};
  for (const auto text : refused) {
    SCOPED_TRACE(testing::PrintToString(std::string(text)));
    EXPECT_FALSE(parse_json(text).has_value());
  }
  // Only a raw NUL byte is refused. Here the raw string holds the six characters of the JSON
  // escape, which is valid and decodes to a string with one NUL in it.
  EXPECT_EQ(parse_json(R"({"a":"\u0000"})"), nlohmann::json({{"a", std::string(1, '\0')}}));
}

// Keeps three kinds of failure apart: a parameter not there, one given twice, and one present but
// in the wrong form.
TEST(Credentials, TellsMissingAmbiguousAndMalformedApart) {
  struct Case {
    std::string query;
    std::optional<CredentialProblem> problem;  // nothing: accepted
  };
  const std::string t = kToken;
  // Names match by exact case, so "Streamer" counts as missing. A repeated parameter is ambiguous
  // even if both values agree. Values are checked after decoding: "ali%63e" is accepted as alice,
  // while "al+ice" holds a space. A streamer name may have 64 characters but not 65, and a token
  // needs exactly 47.
  const Case cases[] = {
      {"streamer=alice&token=" + t, std::nullopt},
      {"token=" + t + "&streamer=alice&after=12&x=50", std::nullopt},
      {"streamer=ali%63e&token=" + t, std::nullopt},
      {"streamer=" + std::string(64, 'a') + "&token=" + t, std::nullopt},
      {"streamer=a.b_c9&token=" + t, std::nullopt},
      {"", CredentialProblem::missing},
      {"streamer=alice", CredentialProblem::missing},
      {"token=" + t, CredentialProblem::missing},
      {"Streamer=alice&token=" + t, CredentialProblem::missing},
      {"streamer=alice&streamer=alice&token=" + t, CredentialProblem::ambiguous},
      {"streamer=alice&token=" + t + "&token=" + t, CredentialProblem::ambiguous},
      {"streamer=&token=" + t, CredentialProblem::malformed},
      {"streamer=" + std::string(65, 'a') + "&token=" + t, CredentialProblem::malformed},
      {"streamer=Alice&token=" + t, CredentialProblem::malformed},
      {"streamer=al-ice&token=" + t, CredentialProblem::malformed},
      {"streamer=al+ice&token=" + t, CredentialProblem::malformed},
      {"streamer=alice&token=" + t.substr(0, 46), CredentialProblem::malformed},
      {"streamer=alice&token=" + t + "A", CredentialProblem::malformed},
      {"streamer=alice&token=OVL_" + t.substr(4), CredentialProblem::malformed},
      {"streamer=alice&token=" + t.substr(0, 46) + ".", CredentialProblem::malformed},
      {"streamer=alice&token=" + t.substr(0, 46) + "%3D", CredentialProblem::malformed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    const auto read = read_credentials(parse_form(c.query));
    if (!c.problem) {
      ASSERT_TRUE(std::holds_alternative<Credentials>(read));
      EXPECT_EQ(std::get<Credentials>(read).token, t);
    } else {
      ASSERT_TRUE(std::holds_alternative<CredentialProblem>(read));
      EXPECT_EQ(std::get<CredentialProblem>(read), *c.problem);
    }
  }
}

// Pairs each path with its kind, its overlay and a `key` whose meaning depends on the kind: a file
// path, a picture id, or the name of a demo.
TEST(Routes, MapsEveryHostedPath) {
  using K = Route::Kind;
  struct Case {
    std::string path;
    K kind;
    std::string overlay;
    std::string key;
  };
  const std::string picture = "0123456789abcdef0123456789abcdef";
  // Special names count only under certain overlays. "ws" is a socket for follow-alerts and
  // last-follow but a plain file under top-gift, and picture ids are read only under
  // follow-alerts. Page files are found through a folder that can differ from the overlay's name,
  // as likes-leaderboard maps to likes/leaderboard. A path under no known folder belongs to the
  // cards overlay.
  const Case cases[] = {
      {"/overlay", K::live_page, "cards", ""},
      {"/ws", K::card_socket, "cards", ""},
      {"/overlays/cards/config", K::config, "cards", ""},
      {"/overlays/cards/overlay", K::not_found, "", ""},
      {"/overlays/follow-alerts/overlay", K::live_page, "follow-alerts", ""},
      {"/overlays/last-follow/overlay", K::live_page, "last-follow", ""},
      {"/overlays/top-gift/overlay", K::live_page, "top-gift", ""},
      {"/overlays/top-gifters/overlay", K::live_page, "top-gifters", ""},
      {"/overlays/likes-leaderboard/overlay", K::live_page, "likes-leaderboard", ""},
      {"/overlays/likes-goals/overlay", K::live_page, "likes-goals", ""},
      {"/overlays/fusion/overlay", K::live_page, "fusion", ""},
      {"/overlays/gifts/overlay", K::live_page, "gifts", ""},
      {"/overlays/top-gift/config", K::config, "top-gift", ""},
      {"/overlays/follow-alerts/ws", K::follow_socket, "follow-alerts", ""},
      {"/overlays/last-follow/ws", K::follow_socket, "last-follow", ""},
      {"/overlays/top-gift/ws", K::page_file, "top-gift", "gifts/top-gift/ws"},
      {"/overlays/follow-alerts/images/" + picture, K::follow_picture, "follow-alerts", picture},
      {"/overlays/follow-alerts/images/" + picture.substr(1) + "A", K::not_found, "", ""},
      {"/overlays/follow-alerts/images/" + picture + "0", K::not_found, "", ""},
      {"/overlays/last-follow/images/" + picture, K::page_file, "last-follow", "follows/last-follow/images/" + picture},
      {"/overlays/fusion/demo-likes-leaderboard", K::fusion_demo, "fusion", "likes-leaderboard"},
      {"/overlays/fusion/demo-likes-goals", K::page_file, "fusion", "special/fusion/demo-likes-goals"},
      {"/overlays/follow-alerts/app.js", K::page_file, "follow-alerts", "follows/follow-alerts/app.js"},
      {"/overlays/likes-leaderboard/assets/x.png", K::page_file, "likes-leaderboard", "likes/leaderboard/assets/x.png"},
      {"/overlays/gifts/app.js", K::not_found, "", ""},
      {"/overlays/unknown/overlay", K::not_found, "", ""},
      {"/overlays/top-gift", K::not_found, "", ""},
      {"/shared/fonts/fonts.css", K::page_file, "", "shared/fonts/fonts.css"},
      {"/likes/leaderboard/index.html", K::page_file, "", "likes/leaderboard/index.html"},
      {"/showcase/avatar.jpg", K::page_file, "", "showcase/avatar.jpg"},
      {"/app.js", K::page_file, "cards", "cards/app.js"},
      {"/assets/unity-layout.json", K::page_file, "cards", "cards/assets/unity-layout.json"},
      {"/shared", K::page_file, "cards", "cards/shared"},
      {"/", K::not_found, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const Route route = resolve_route(c.path);
    EXPECT_EQ(route.kind, c.kind);
    // For a path that leads nowhere just the kind is compared; its other members are not part of
    // what is promised.
    if (c.kind == K::not_found) continue;
    EXPECT_EQ(route.overlay, c.overlay);
    EXPECT_EQ(route.key, c.key);
  }
}

TEST(Etag, MatchesTheWaysBrowsersSendIt) {
  const std::string tag = etag_for(R"({"settings":{}})");
  // Thirty-two characters and the two quotes, which belong to the tag itself.
  ASSERT_EQ(tag.size(), 34u);
  EXPECT_EQ(tag.front(), '"');
  EXPECT_NE(tag, etag_for(R"({"settings":{"a":1}})"));
  EXPECT_TRUE(etag_matches(tag, tag));
  // If-None-Match uses weak comparison, so a "W/" in front of the tag makes no difference.
  EXPECT_TRUE(etag_matches("W/" + tag, tag));
  EXPECT_TRUE(etag_matches("\"other\", " + tag, tag));
  EXPECT_TRUE(etag_matches(" * ", tag));
  EXPECT_FALSE(etag_matches("\"other\"", tag));
  // Characters 1 to 32 are the tag without its quotes, which is not the same tag.
  EXPECT_FALSE(etag_matches(tag.substr(1, 32), tag));  // without quotes
  EXPECT_FALSE(etag_matches(",", tag));
}

TEST(ContentTypes, ServeScriptsAsJavaScriptAndRefuseTheUnknown) {
  EXPECT_EQ(content_type_for("app.js"), "text/javascript; charset=utf-8");
  // The extension is compared without regard to case.
  EXPECT_EQ(content_type_for("model.MJS"), "text/javascript; charset=utf-8");
  EXPECT_EQ(content_type_for("fonts.css"), "text/css; charset=utf-8");
  EXPECT_EQ(content_type_for("Barlow.woff2"), "font/woff2");
  EXPECT_EQ(content_type_for("unity-layout.json"), "application/json; charset=utf-8");
  // Nothing is returned for an unknown extension, a name without a dot, or a dot with nothing
  // after it; there is no generic type to fall back on.
  EXPECT_EQ(content_type_for("tool.sh"), std::nullopt);
  EXPECT_EQ(content_type_for("Makefile"), std::nullopt);
  EXPECT_EQ(content_type_for("trailing."), std::nullopt);
}

TEST(LiveDocument, AddsTheReadinessModuleInsideTheHead) {
  const std::string url = "/overlays/fusion/frame-ready.js";
  const std::string tag = "<script type=\"module\" src=\"" + url + "\"></script>";
  struct Case {
    std::string document;
    std::string expected;
  };
  // The place for the tag is tried in order: before the closing head, else before the body, else
  // at the end of the document. Tag names match in either case. A document that already refers to
  // frame-ready.js is left as it is, even if by another address than `url`.
  const Case cases[] = {
      {"<!doctype html><html><head><title>t</title></head><body></body></html>",
       "<!doctype html><html><head><title>t</title>" + tag + "</head><body></body></html>"},
      {"<!DOCTYPE html><HTML><HEAD></HEAD><BODY>", "<!DOCTYPE html><HTML><HEAD>" + tag + "</HEAD><BODY>"},
      {"<!doctype html><body>x</body>", "<!doctype html>" + tag + "<body>x</body>"},
      {"<!doctype html>x", "<!doctype html>x" + tag},
      {"<head><script src=\"./frame-ready.js\"></script></head>", "<head><script src=\"./frame-ready.js\"></script></head>"},
  };
  for (const auto& c : cases) EXPECT_EQ(with_frame_ready(c.document, url), c.expected);
  EXPECT_EQ(with_frame_ready("<head></head>", ""), "<head></head>");
}

TEST(Options, RequiresTlsUnlessPlainHttpIsAsked) {
  const std::vector<std::string> base{"--pages", "dist", "--data", "d"};
  // Adds the extra arguments to a copy of `base`, which holds the two required folders, so each
  // case differs only in what it passes.
  auto with = [&](std::vector<std::string> extra) {
    auto args = base;
    args.insert(args.end(), extra.begin(), extra.end());
    return parse_options(args);
  };
  EXPECT_FALSE(with({}).has_value());
  EXPECT_FALSE(with({"--cert", "c.pem"}).has_value());
  // Plain HTTP and a certificate contradict each other, so neither silently wins.
  EXPECT_FALSE(with({"--plain-http", "--cert", "c.pem"}).has_value());
  EXPECT_FALSE(with({"--plain-http", "--bogus", "1"}).has_value());
  EXPECT_FALSE(with({"--plain-http", "--listen", "127.0.0.1"}).has_value());
  // The port is above 65535. Like its neighbours this passes --plain-http, so the missing
  // certificate cannot be the reason for the refusal.
  EXPECT_FALSE(with({"--plain-http", "--listen", "127.0.0.1:70000"}).has_value());
  EXPECT_FALSE(with({"--plain-http", "--max-connections", "0"}).has_value());
  EXPECT_FALSE(parse_options({"--plain-http", "--data", "d"}).has_value());

  const auto tls = with({"--cert", "c.pem", "--key", "k.pem"});
  ASSERT_TRUE(tls.has_value());
  EXPECT_EQ(tls->listen_host, "127.0.0.1");
  EXPECT_EQ(tls->listen_port, 8443);

  // The brackets around an IPv6 address are removed from the host, and port 0 is accepted, which
  // asks the system for any free port.
  const auto plain = with({"--plain-http", "--listen", "[::1]:0", "--idle-timeout-ms", "250"});
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->listen_host, "::1");
  EXPECT_EQ(plain->listen_port, 0);
  EXPECT_EQ(plain->limits.idle_timeout, std::chrono::milliseconds(250));

  const auto limited = with({"--plain-http", "--max-connections-per-address", "4", "--request-timeout-ms", "100",
                             "--handshake-timeout-ms", "200", "--socket-idle-timeout-ms", "400"});
  ASSERT_TRUE(limited.has_value());
  EXPECT_EQ(limited->limits.max_connections_per_address, 4u);
  EXPECT_EQ(limited->limits.request_timeout, std::chrono::milliseconds(100));
  EXPECT_EQ(limited->limits.handshake_timeout, std::chrono::milliseconds(200));
  EXPECT_EQ(limited->limits.socket_idle_timeout, std::chrono::milliseconds(400));
  EXPECT_EQ(tls->limits.socket_idle_timeout, std::chrono::milliseconds(60'000));
  EXPECT_FALSE(with({"--plain-http", "--max-connections-per-address", "0"}).has_value());
  // The defaults leave many hosts room under the global cap.
  EXPECT_LE(tls->limits.max_connections_per_address * 8, tls->limits.max_connections);
}

TEST(ConnectionLimits, CountsEachHostUnderTheGlobalCap) {
  using boost::asio::ip::make_address;
  // Five places in all and two for each host.
  ConnectionLimits limits(5, 2);
  struct Case {
    std::string peer;
    bool admitted;
  };
  // In order, each holding its slot: IPv4 hosts, the same host seen through
  // an IPv4-mapped address, and IPv6 hosts grouped by their /64.
  const Case cases[] = {
      {"192.0.2.1", true},
      {"::ffff:192.0.2.1", true},
      {"192.0.2.1", false},
      {"2001:db8:0:1::1", true},
      {"2001:db8:0:1:ffff::2", true},
      {"2001:db8:0:1::3", false},
      {"2001:db8:0:2::1", true},  // the fifth place: the global cap is reached
      {"198.51.100.7", false},
  };
  // Holding a slot is what keeps its place taken, so the admitted ones are stored here and a place
  // is freed by removing one.
  std::list<ConnectionLimits::Slot> held;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.peer);
    auto slot = limits.acquire(make_address(c.peer));
    EXPECT_EQ(slot.has_value(), c.admitted);
    if (slot) held.push_back(std::move(*slot));
  }
  // A slot given back is a place for its own host and for anyone.
  held.pop_front();
  // There is a free place overall, four of five being taken, but this IPv6 group still holds its
  // two, so the per-host limit refuses it.
  EXPECT_FALSE(limits.acquire(make_address("2001:db8:0:1::3")).has_value());
  // The slot is a temporary that gives its place back at the end of the statement. Were it kept,
  // all five would be taken and the next line would fail.
  EXPECT_TRUE(limits.acquire(make_address("192.0.2.1")).has_value());
  EXPECT_TRUE(limits.acquire(make_address("198.51.100.7")).has_value());
  held.clear();
  for (int i = 0; i < 2; ++i) held.push_back(std::move(*limits.acquire(make_address("192.0.2.9"))));
  EXPECT_FALSE(limits.acquire(make_address("192.0.2.9")).has_value());
}

TEST(ConnectionLimits, AFullServerTakesBackAWaitingPlaceOfTheBusiestHost) {
  using boost::asio::ip::make_address;
  // Four places in all and three for each host, so one host can hold most of the server without
  // filling it.
  ConnectionLimits limits(4, 3);
  std::vector<std::string> reclaimed;
  // The callback copies `name`, as it can run after this call has returned, but refers to
  // `reclaimed`, which outlives the slots' use. A refused connection returns an empty optional and
  // registers nothing.
  auto slot = [&](const std::string& peer, const std::string& name, bool idle) {
    auto acquired = limits.acquire(make_address(peer));
    if (acquired) {
      acquired->set_reclaim([&reclaimed, name] { reclaimed.push_back(name); });
      acquired->set_idle(idle);
    }
    return acquired;
  };
  const std::string a = "192.0.2.1", b = "198.51.100.1", c = "203.0.113.1", d = "203.0.113.2";
  auto a1 = slot(a, "a1", true);
  auto a2 = slot(a, "a2", true);
  auto a3 = slot(a, "a3", false);
  auto b1 = slot(b, "b1", true);
  ASSERT_TRUE(a1 && a2 && a3 && b1);
  EXPECT_EQ(limits.open(), 4u);

  // Full: the host with the most places gives up the one waiting longest.
  auto c1 = slot(c, "c1", false);
  ASSERT_TRUE(c1);
  // Host a has three places against b's one, and of its two idle connections a1 has waited longer
  // than a2. The count stays at 4 because c1 took over the place.
  EXPECT_EQ(reclaimed, std::vector<std::string>{"a1"});
  EXPECT_EQ(limits.open(), 4u);
  // The one given up no longer counts, nor frees a place when it ends.
  a1.reset();
  EXPECT_EQ(limits.open(), 4u);

  // Busy again, a connection keeps its place: b1 is the only one left to take.
  a2->set_idle(false);
  // Host a is down to two places after losing a1, so its own limit allows a third; the server is
  // full, so b1 has to make way.
  auto a4 = slot(a, "a4", false);
  ASSERT_TRUE(a4);
  EXPECT_EQ(reclaimed, (std::vector<std::string>{"a1", "b1"}));
  // Nothing waits any more: the next host is refused, and the per-host cap
  // holds whatever is idle.
  EXPECT_FALSE(slot(d, "d1", false));
  a4->set_idle(true);
  // Host a is at its limit of three. Its idle a4 is not given up to make room for another
  // connection of the same host, and the count of reclaimed places below stays at 2.
  EXPECT_FALSE(slot(a, "a5", false));
  EXPECT_EQ(reclaimed.size(), 2u);
  // A place given back is free for anyone.
  c1.reset();
  auto d1 = slot(d, "d1", false);
  EXPECT_TRUE(d1);
  // a2, a3, a4 and d1. The reclaimed b1 is still held as a variable but no longer counts.
  EXPECT_EQ(limits.open(), 4u);
}

}  // namespace
}  // namespace overlay_server
