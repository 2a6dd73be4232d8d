// The engine's HTTPS publisher against the real overlay server on loopback:
// the newest state ends on the server whatever the server went through, and
// follows keep their order.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <netinet/in.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <fstream>
#include <thread>

#include "engine_process.h"
#include "overlays/gifts_publication.h"
#include "overlays/https_publisher.h"
#include "overlays/overlay_service.h"
#include "support/test_png.h"
#include "tts/speech.h"
#include "support/test_server.h"
#include "webhook_receiver.h"

namespace vey::test {
namespace {

using overlay_server::testing::HttpReply;
using overlay_server::testing::TestServer;
using overlay_server::testing::WsClient;
using overlay_server::testing::WsEvent;
using overlays::HttpsPublisher;
using overlays::PublisherTimings;

// Upper bound for the waits that may involve retries or a restart. The waits return as soon as
// they succeed, so a passing test does not spend it; only a failing one does.
constexpr auto kLong = 30s;

// Fast pauses, so the tests see several retries in little time.
PublisherTimings quick_timings() {
  // Only these three fields differ from the defaults. A pause starts at 50 ms and is held at 400
  // ms, so a server that comes back is normally tried again well within kLong.
  PublisherTimings timings;
  timings.first_retry = 50ms;
  timings.longest_retry = 400ms;
  timings.request_limit = 5s;
  return timings;
}

// Writes the certificate and the publisher's config into dir, replacing what was there. Each
// stream is a temporary closed at the end of its statement, so both files are complete when this
// returns. keys maps a streamer to its publish key. A publisher that already runs is told of a new
// file with reload().
void write_config(const std::filesystem::path& dir, const TestServer& server, const json& keys) {
  std::ofstream(dir / "ca.pem") << server.endpoint().cert_pem;
  std::ofstream(dir / overlays::kPublisherFile)
      << json{{"url", "https://127.0.0.1:" + std::to_string(server.endpoint().port)},
              {"ca_file", (dir / "ca.pem").string()},
              {"keys", keys}}
             .dump();
}

// Polls on the calling thread every 20 ms. The clock is the steady one, so a change of the system
// time cannot shorten or stretch the wait.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout = kLong) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(20ms);
  }
  // One last look after the deadline: a condition that came true during the final sleep still
  // counts, and even a zero timeout checks once.
  return condition();
}

// A port nobody listens on right now, for a server that must come back on it.
std::uint16_t free_port() {
  // The port field stays zero, which makes the kernel choose a free port at bind; getsockname then
  // reads which one it chose.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  // The socket address holds the port in network byte order, while the settings and the URL need
  // it in host order.
  return ntohs(address.sin_port);
}

// A server a test stops and starts again on the same port and folder, and an
// engine publisher of one streamer pointed at it.
struct RestartingServer {
  // The port is fixed before the first start because the publisher's URL is written once and must
  // still be right after a restart. When the server does not start, publisher stays null, so a
  // test asserts started before it touches publisher.
  explicit RestartingServer(const std::string& streamer) {
    settings.port = free_port();
    server = std::make_unique<TestServer>(settings);
    started = server->started();
    if (!started) return;
    // The folder has to outlive this TestServer, since restart() opens the next one on it. From
    // here on the destructor below is what removes it.
    server->keep_root();
    settings.root = server->root();
    write_config(dir.path(), *server, {{streamer, server->publish_key(streamer)}});
    publisher = std::make_unique<HttpsPublisher>(dir.path(), "https://unused.invalid", quick_timings());
    publisher->set_streamer(streamer);
  }
  // The server goes first, so nothing is still using the folder when it is removed. The root is
  // empty when the first start failed, and then there is nothing to delete here.
  ~RestartingServer() {
    server.reset();
    if (!settings.root.empty()) std::filesystem::remove_all(settings.root);
  }
  // Leaves server null: a test may not use road.server again before restart(), nor call stop()
  // twice in a row.
  void stop() {
    server->stop();
    server.reset();
  }
  // The config is not written again: the publisher goes on with the address and CA file of the
  // first start. server is set even when the start fails, so the result has to be checked.
  bool restart() {
    server = std::make_unique<TestServer>(settings);
    return server->started();
  }

  // Members are destroyed from the bottom up, so publisher ends before dir, the folder holding its
  // config, is removed.
  TestServer::Settings settings;
  std::unique_ptr<TestServer> server;
  TempDir dir;
  std::unique_ptr<HttpsPublisher> publisher;
  bool started = false;
};

// The follow a last-follow page opened now receives after its status frame.
json latest_follow(const TestServer& server, const std::string& streamer, const std::string& token) {
  // Each failure comes back as a JSON string instead of an object, so callers assert is_object()
  // and print the value to see which step failed.
  WsClient page(server.endpoint());
  if (!page.connect("/overlays/last-follow/ws?" + TestServer::credentials(streamer, token))) return "no connection";
  if (json::parse(page.next().text)["type"] != "status") return "no status first";
  const WsEvent latest = page.next(kLong);
  if (latest.kind != WsEvent::Kind::message) return "no follow";
  return json::parse(latest.text);
}

json page_config(const TestServer& server, const std::string& streamer, const std::string& overlay,
                 const std::string& token) {
  const HttpReply reply =
      server.get("/overlays/" + overlay + "/config?" + TestServer::credentials(streamer, token));
  // A refused request gives null, and a body that is not JSON gives a discarded value instead of
  // an exception. Neither equals an expected config, so a polling caller simply tries again.
  if (reply.status != 200) return nullptr;
  return json::parse(reply.body, nullptr, false);
}

// Writes 50 versions without a pause and asks only for the last: whether the ones between were
// sent is left open. The token comes first because the page needs it to read the config back.
TEST(HttpsPublisher, LatestConfigsPicturesAndTokensReachTheServer) {
  TestServer server;
  ASSERT_TRUE(server.started());
  TempDir dir;
  write_config(dir.path(), server, {{"pub_engine", server.publish_key("pub_engine")}});
  HttpsPublisher publisher(dir.path(), "https://unused.invalid", quick_timings());
  publisher.set_streamer("pub_engine");

  const auto issued = publisher.issue_token("top-gift");
  ASSERT_TRUE(issued.ok) << issued.error;
  for (int version = 1; version <= 50; ++version) {
    publisher.put_config("top-gift", {{"settings", {{"version", version}}}});
  }
  EXPECT_TRUE(wait_until([&] { return page_config(server, "pub_engine", "top-gift", issued.token) ==
                                      json{{"settings", {{"version", 50}}}}; }));
  // The page can show version 50 before the publisher has dealt with the server's reply, so the
  // empty queue needs its own wait before the status is checked.
  EXPECT_TRUE(wait_until([&] { return publisher.status().waiting == 0; }));
  // One copy of the status, so the three checks below speak of the same moment.
  const auto status = publisher.status();
  EXPECT_TRUE(status.configured);
  EXPECT_TRUE(status.reachable);
  EXPECT_EQ(status.last_error, "");

  const auto revoked = publisher.revoke_tokens("top-gift");
  ASSERT_TRUE(revoked.ok) << revoked.error;
  // Exactly one token was issued above, so exactly one is counted. The read with it is refused
  // right after the call returns, with no wait: revoking is done by then.
  EXPECT_EQ(revoked.revoked, 1);
  EXPECT_EQ(server.get("/overlays/top-gift/config?" + TestServer::credentials("pub_engine", issued.token)).status, 403u);

  // The key file is the engine's secret: narrowed to its owner.
  struct stat info {};
  ASSERT_EQ(::stat((dir.path() / overlays::kPublisherFile).c_str(), &info), 0);
  // The mask drops the file type bits of st_mode and leaves the permissions.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// The writer needs at least 1.5 s for its 300 versions. The server goes once 30 are written and
// returns only after 200, so states are given before and during the outage, and usually after it
// too.
TEST(HttpsPublisher, TheLatestStateEndsOnAServerRestartedMidPublish) {
  RestartingServer road("pub_restart");
  ASSERT_TRUE(road.started);
  auto& publisher = *road.publisher;
  const auto token = publisher.issue_token("likes-goals");
  ASSERT_TRUE(token.ok) << token.error;

  std::atomic<int> written{0};
  std::thread writer([&] {
    for (int version = 1; version <= 300; ++version) {
      publisher.put_config("likes-goals", {{"settings", {{"version", version}}}});
      // Set after put_config returns, so a count of 30 means that 30 versions are truly in the
      // publisher's hands.
      written = version;
      std::this_thread::sleep_for(5ms);
    }
  });
  ASSERT_TRUE(wait_until([&] { return written >= 30; }));
  road.stop();

  // While the server is away the publisher says so and keeps the state.
  EXPECT_TRUE(wait_until([&] { return !publisher.status().reachable; }));
  EXPECT_NE(publisher.status().last_error, "");
  // Unlike a config, a token request is not kept for later: the caller needs the token itself, so
  // it gets a failure while the server is away.
  EXPECT_FALSE(publisher.issue_token("likes-goals").ok);
  ASSERT_TRUE(wait_until([&] { return written >= 200; }));

  ASSERT_TRUE(road.restart());
  writer.join();
  // The token from before the outage is used again here, which works because the restarted server
  // has the same folder. The lambda follows road.server on each poll and so reads from the new
  // server.
  const json last = {{"settings", {{"version", 300}}}};
  EXPECT_TRUE(wait_until([&] { return page_config(*road.server, "pub_restart", "likes-goals", token.token) == last; }));
  EXPECT_TRUE(wait_until([&] { return publisher.status().reachable && publisher.status().waiting == 0; }));
  EXPECT_EQ(publisher.status().last_error, "");
}

TEST(HttpsPublisher, RetriesWithGrowingPausesWhileTheServerIsDown) {
  // A port that accepts and hangs up at once, counting the attempts.
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // Hanging up right after accept ends the TLS handshake before any certificate is shown, so the
  // config below needs no ca_file and the key is never checked.
  ASSERT_EQ(::listen(listener, 64), 0);
  socklen_t length = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  std::atomic<int> attempts{0};
  std::atomic<bool> done{false};
  std::thread acceptor([&] {
    while (!done) {
      const int client = ::accept(listener, nullptr, nullptr);
      // The accept blocks, so done alone would not end the loop. The shutdown at the end of the
      // test makes accept fail, and this leaves the loop.
      if (client < 0) break;
      ++attempts;
      ::close(client);
    }
  });

  TempDir dir;
  std::ofstream(dir.path() / overlays::kPublisherFile)
      << json{{"url", "https://127.0.0.1:" + std::to_string(ntohs(address.sin_port))},
              {"keys", {{"pub_down", "vpk_" + std::string(43, 'k')}}}}
             .dump();
  PublisherTimings timings = quick_timings();
  // With the usual limit of 400 ms the pauses would soon stop growing; 5 s leaves room for the
  // doubling measured below.
  timings.longest_retry = 5s;
  {
    HttpsPublisher publisher(dir.path(), "https://unused.invalid", timings);
    publisher.set_streamer("pub_down");
    publisher.put_config("top-gift", {{"settings", json::object()}});
    for (int i = 0; i < 5; ++i) publisher.push_follow({{"viewer_username", "fan" + std::to_string(i)}}, "");
    ASSERT_TRUE(wait_until([&] { return attempts >= 4; }));
    const int seen = attempts;
    // Pauses of 50, 100, 200, 400 ms, … : the attempts slow down instead of
    // hammering the server; everything still waits for it.
    std::this_thread::sleep_for(1500ms);
    // After the fourth attempt the next pauses are 400 and 800 ms, putting attempts at about 400
    // and 1200 ms, so two fall within the 1500 ms. The bound of four leaves room for a slow
    // machine.
    EXPECT_LE(attempts - seen, 4);
    const auto status = publisher.status();
    EXPECT_FALSE(status.reachable);
    // One config and five follows: a failed attempt takes nothing off the queue.
    EXPECT_EQ(status.waiting, 6u);
    EXPECT_EQ(status.last_error, "Le serveur d’overlays est injoignable. Nouvel essai automatique…");
  }  // the publisher stops promptly, even mid-pause
  // The publisher is already gone here, so its destructor ran while the port still answered. The
  // shutdown must come before the join, or the join would wait on a blocked accept.
  done = true;
  ::shutdown(listener, SHUT_RDWR);
  ::close(listener);
  acceptor.join();
}

TEST(HttpsPublisher, FollowsArriveInOrderOnceTheKeyIsGiven) {
  TestServer server;
  ASSERT_TRUE(server.started());
  TempDir dir;
  // The file exists but has no key for the account, which counts as not configured. Follows are
  // still taken in this state, while a token request fails.
  write_config(dir.path(), server, json::object());
  HttpsPublisher publisher(dir.path(), "https://unused.invalid", quick_timings());
  publisher.set_streamer("pub_order");
  EXPECT_FALSE(publisher.status().configured);
  EXPECT_EQ(publisher.status().last_error, "La publication des overlays n’est pas configurée pour ce compte.");
  EXPECT_FALSE(publisher.issue_token("follow-alerts").ok);

  const std::string key = server.publish_key("pub_order");
  const std::string token = overlay_server::testing::token_for('o');
  // The token is registered on the server directly, because the publisher cannot issue one without
  // a key. The page opens before any follow is pushed so that it receives them live.
  server.issue("pub_order", "follow-alerts", token);
  WsClient page(server.endpoint());
  ASSERT_TRUE(page.connect("/overlays/follow-alerts/ws?" + TestServer::credentials("pub_order", token)));

  constexpr int kFollows = 40;
  for (int i = 0; i < kFollows; ++i) publisher.push_follow({{"viewer_username", "fan" + std::to_string(i)}}, "");
  // The count is exact because nothing can leave without a key.
  EXPECT_EQ(publisher.status().waiting, static_cast<std::size_t>(kFollows));
  write_config(dir.path(), server, {{"pub_order", key}});
  // The file is written first, then reloaded: the reload is what makes the publisher see the key
  // and send what waited.
  publisher.reload();
  for (int i = 0; i < kFollows; ++i) {
    // The first frame on this page is already a follow; there is no status frame to skip here as
    // there is on last-follow.
    const WsEvent event = page.next(kLong);
    ASSERT_EQ(event.kind, WsEvent::Kind::message);
    EXPECT_EQ(json::parse(event.text)["viewer"]["viewer_username"], "fan" + std::to_string(i));
  }
  // This server offers the feed socket: that is the road they took.
  EXPECT_TRUE(wait_until([&] { return publisher.status().waiting == 0 && publisher.status().feed_socket; }));
}

TEST(HttpsPublisher, GiftsCompositionsReachTheirLinkAndNeverReplaceANewerRevision) {
  TestServer server;
  ASSERT_TRUE(server.started());
  TempDir dir;
  write_config(dir.path(), server, {{"gifts_engine", server.publish_key("gifts_engine")}});
  auto publisher = std::make_shared<HttpsPublisher>(dir.path(), "https://unused.invalid", quick_timings());
  overlays::GiftsPublication gifts({.config_dir = dir.path(), .persistent = true, .overlay_host = "overlays.example",
                                    .publisher = publisher});
  // Fills in the account and project that each operation needs. A refusal becomes an object with
  // its text under "refused", so a failed assertion prints the reason.
  auto call = [&](json data) {
    data["streamer"] = "gifts_engine";
    data["project"] = "project-one";
    auto answer = gifts.operation(data);
    return answer ? *answer : json{{"refused", answer.error().text}};
  };

  const json ensured = call({{"action", "ensure"}});
  ASSERT_TRUE(ensured["link"].is_string()) << ensured;
  const std::string link = ensured["link"].get<std::string>();
  // "&token=" has seven characters, so the token starts seven past its position and runs to the
  // end of the link.
  const std::string token = link.substr(link.find("&token=") + 7);
  const std::string picture = "/overlays/gifts/picture?" + TestServer::credentials("gifts_engine", token);
  // The link's page opens before any picture has been published.
  EXPECT_EQ(server.get("/overlays/gifts/overlay?" + TestServer::credentials("gifts_engine", token)).status, 200u);

  const std::string png = overlay_server::testing::solid_png(400, 320, 0x336699ffu);
  // An upload goes begin, chunk, publish, tied together by the upload id that begin returns.
  // Revision 0 means nothing is published yet, and publishing makes it 1.
  const json begun = call({{"action", "begin"}, {"revision", 0}});
  ASSERT_TRUE(begun.contains("upload")) << begun;
  ASSERT_TRUE(call({{"action", "chunk"}, {"upload", begun["upload"]}, {"index", 0}, {"chunk", tts::base64(png)}}).is_null());
  const json published = call({{"action", "publish"}, {"upload", begun["upload"]}});
  ASSERT_EQ(published["revision"], 1) << published;
  EXPECT_EQ(published["width"], 400);  // one slice: under 512 KiB
  const HttpReply shown = server.get(picture);
  ASSERT_EQ(shown.status, 200u);
  // The picture comes back byte for byte, so the chunk survived base64 and the server did not
  // encode it again.
  EXPECT_EQ(shown.body, png);

  // Another computer still at revision 0: the server says so, nothing changes.
  const auto stale = publisher->gifts_publish("gifts_engine", overlays::gifts_project_key("project-one"), 0,
                                              overlay_server::testing::solid_png(400, 320, 0xff0000ffu));
  EXPECT_EQ(stale.kind, overlays::GiftsReply::Kind::conflict);
  // A conflict carries the revision the server holds, 1, not the 0 that was sent, and the first
  // picture is still the one shown.
  EXPECT_EQ(stale.revision, 1u);
  EXPECT_EQ(server.get(picture).body, png);
  // A picture the server refuses as such is a failure with its text, not a conflict.
  const auto refused = publisher->gifts_publish("gifts_engine", overlays::gifts_project_key("project-one"), 1, "not a png");
  // This attempt names revision 1, the current one, so the refusal can only be about the bytes and
  // not about the revision.
  EXPECT_EQ(refused.kind, overlays::GiftsReply::Kind::failed);
  EXPECT_FALSE(refused.error.empty());

  // A new link: the old one is refused as revoked, the new one shows the picture.
  const json rotated = call({{"action", "rotate"}});
  const std::string renewed = rotated["link"].get<std::string>().substr(rotated["link"].get<std::string>().find("&token=") + 7);
  // Nothing is published between the rotation and these reads: the picture stays with the project,
  // and only the token that opens it changes.
  EXPECT_EQ(server.get(picture).status, 403u);
  EXPECT_EQ(server.get("/overlays/gifts/picture?" + TestServer::credentials("gifts_engine", renewed)).body, png);
  EXPECT_TRUE(call({{"action", "revoke"}})["link"].is_null());
  EXPECT_EQ(server.get("/overlays/gifts/picture?" + TestServer::credentials("gifts_engine", renewed)).status, 403u);
}

// Renewing a link from an editor cuts the old one on the server: its open
// page is told and closed, its polls are refused as revoked, and renewing
// as often as a streamer likes never runs into the server's token bound.
TEST(HttpsPublisher, ARenewedLinkEndsTheOldOneAndItsOpenPages) {
  TestServer server;
  ASSERT_TRUE(server.started());
  TempDir dir;
  write_config(dir.path(), server, {{"pub_renew", server.publish_key("pub_renew")}});
  auto publisher = std::make_shared<HttpsPublisher>(dir.path(), "https://unused.invalid", quick_timings());
  overlays::OverlayService service(
      {.config_dir = dir.path(), .persistent = true, .overlay_host = "overlays.example", .publisher = publisher});
  service.set_streamer("pub_renew");
  auto renew = [&] {
    // The check inside is an EXPECT because a fatal assertion needs a function returning void. On
    // failure the lambda returns an empty string, which callers test for.
    const auto answer = service.last_follow({{"action", "link_issue"}, {"streamer", "pub_renew"}});
    EXPECT_TRUE(answer.has_value()) << (answer ? "" : answer.error().text);
    return answer && answer->is_object() ? (*answer)["token"].get<std::string>() : std::string();
  };

  const std::string old_token = renew();
  ASSERT_FALSE(old_token.empty());
  const std::string old_creds = TestServer::credentials("pub_renew", old_token);
  WsClient page(server.endpoint());
  ASSERT_TRUE(page.connect("/overlays/last-follow/ws?" + old_creds));
  // Takes the status frame off the page and shows that the old link works, so the frames and
  // refusals after the renewal are its effect.
  ASSERT_EQ(json::parse(page.next().text)["type"], "status");
  ASSERT_EQ(server.get("/overlays/last-follow/config?" + old_creds).status, 200u);

  const std::string new_token = renew();
  ASSERT_FALSE(new_token.empty());
  EXPECT_NE(new_token, old_token);
  const WsEvent denied = page.next(10s);
  ASSERT_EQ(denied.kind, WsEvent::Kind::message);
  EXPECT_EQ(json::parse(denied.text)["type"], "access_denied");
  const WsEvent closed = page.next(10s);
  ASSERT_EQ(closed.kind, WsEvent::Kind::closed);
  // 1008 is the WebSocket close code for a policy violation. The access_denied message has to come
  // before it, so the page learns why it was closed.
  EXPECT_EQ(closed.close_code, 1008);
  EXPECT_EQ(server.get("/overlays/last-follow/config?" + old_creds).status, 403u);
  EXPECT_EQ(server.get("/overlays/last-follow/overlay?" + old_creds).status, 403u);
  const std::string new_creds = TestServer::credentials("pub_renew", new_token);
  EXPECT_EQ(server.get("/overlays/last-follow/overlay?" + new_creds).status, 200u);
  WsClient fresh(server.endpoint());
  ASSERT_TRUE(fresh.connect("/overlays/last-follow/ws?" + new_creds));
  EXPECT_EQ(json::parse(fresh.next().text)["type"], "status");

  // Far more renewals than the server keeps tokens for one overlay.
  std::string latest = new_token;
  // Stops at the first failed renewal, so one cause is not reported up to 80 times.
  for (int i = 0; i < 80 && !::testing::Test::HasFailure(); ++i) latest = renew();
  ASSERT_FALSE(latest.empty());
  EXPECT_EQ(server.get("/overlays/last-follow/config?" + TestServer::credentials("pub_renew", latest)).status, 200u);
  EXPECT_NE(server.get("/overlays/last-follow/config?" + new_creds).status, 200u);
}

// The studio is told when its saved overlays have not reached the hosted
// server, and why, with the snapshots, until they have.
TEST(HttpsPublisher, TheStudioSeesTheHostedOverlaysBehindUntilTheyCatchUp) {
  RestartingServer road("pub_behind");
  ASSERT_TRUE(road.started);
  road.stop();
  // The account the engine starts with: it must be the streamer the config has a key for, or there
  // would be a different error than an unreachable server.
  std::ofstream(road.dir.path() / "auth.json")
      << json{{"status", "connected"}, {"account", {{"username", "pub_behind"}, {"display_name", "Behind"}}}}.dump();
  EngineProcess engine(road.dir.path());
  const auto behind = engine.wait_for_snapshot([](const json& snapshot) {
    const json& overlays = snapshot["overlays"];
    return overlays.is_object() && overlays["published"] == false &&
           overlays["error"].get<std::string>().find("injoignable") != std::string::npos;
  });
  ASSERT_TRUE(behind.has_value());
  // Taken before the restart, so the wait below starts with messages that came after this point.
  const std::size_t seen = engine.message_count();

  ASSERT_TRUE(road.restart());
  // The next try comes after the publisher's pause, which has grown while
  // the server was away: a deadline past its longest.
  const auto caught_up = engine.wait_for(
      [](const json& message) {
        const json* snapshot = snapshot_of(message);
        // The whole object is compared: the error text has to be gone too, not only the flag set.
        return snapshot && (*snapshot)["overlays"] == json{{"published", true}, {"error", ""}};
      },
      seen, 60s);
  EXPECT_TRUE(caught_up.has_value());
}

// Builds both what is sent and what is expected; the number in the name shows the order.
json follow_viewer(int i) { return {{"viewer_username", "fan" + std::to_string(i)}}; }

TEST(HttpsPublisher, ABurstWhileTheServerIsSlowLeavesInFewRequestsAndInOrder) {
  TestServer server;
  ASSERT_TRUE(server.started());
  TempDir dir;
  write_config(dir.path(), server, {{"pub_burst", server.publish_key("pub_burst")}});
  PublisherTimings timings = quick_timings();
  timings.request_limit = 60s;  // the server is held up, not gone
  HttpsPublisher publisher(dir.path(), "https://unused.invalid", timings);
  publisher.set_streamer("pub_burst");
  const std::string alerts = overlay_server::testing::token_for('b');
  const std::string cards = overlay_server::testing::token_for('c');
  server.issue("pub_burst", "follow-alerts", alerts);
  server.issue("pub_burst", "cards", cards);
  WsClient follow_page(server.endpoint());
  ASSERT_TRUE(follow_page.connect("/overlays/follow-alerts/ws?" + TestServer::credentials("pub_burst", alerts)));
  WsClient card_page(server.endpoint());
  ASSERT_TRUE(card_page.connect("/ws?" + TestServer::credentials("pub_burst", cards)));
  // The cards page opens with a status frame, taken here so that the loop below starts at the
  // first card. The follow-alerts page has none.
  ASSERT_EQ(json::parse(card_page.next().text)["type"], "status");

  // The server answers nothing while the burst comes in: at most the first
  // item is on its way, everything else waits for the next requests.
  ASSERT_EQ(::kill(server.pid(), SIGSTOP), 0);
  constexpr int kFollows = 500;
  constexpr int kCards = 20;
  for (int i = 0; i < kFollows; ++i) {
    publisher.push_follow(follow_viewer(i), "");
    // 500 / 20 = 25, so a card goes out after follows 0, 25, … 475: 20 cards. kCards must divide
    // kFollows, or more cards would be pushed than the loop below reads; 30 would give a step of
    // 16 and 32 cards.
    if (i % (kFollows / kCards) == 0) {
      publisher.push_card({{"viewer", {{"viewer_username", "card" + std::to_string(i)}}}, {"trigger", "gift"}});
    }
  }
  ASSERT_EQ(::kill(server.pid(), SIGCONT), 0);

  for (int i = 0; i < kFollows; ++i) {
    const WsEvent event = follow_page.next(kLong);
    ASSERT_EQ(event.kind, WsEvent::Kind::message) << "follow " << i;
    const json frame = json::parse(event.text);
    ASSERT_EQ(frame["viewer"]["viewer_username"], "fan" + std::to_string(i));
    // The sequence is a string and starts at 1 for a new streamer, so fan0 has "1". Follows and
    // cards are each checked in their own order, not against each other.
    EXPECT_EQ(frame["sequence"], std::to_string(i + 1));
  }
  for (int i = 0; i < kCards; ++i) {
    const WsEvent event = card_page.next(kLong);
    ASSERT_EQ(event.kind, WsEvent::Kind::message) << "card " << i;
    EXPECT_EQ(json::parse(event.text)["viewer"]["viewer_username"], "card" + std::to_string(i * (kFollows / kCards)));
  }
  ASSERT_TRUE(wait_until([&] { return publisher.status().waiting == 0; }));
  // 520 items; one request each would be 520. The first item, the cards,
  // and the follows in batches of at most 256: a handful.
  const auto requests = publisher.status().feed_requests;
  RecordProperty("feed_requests", static_cast<int>(requests));
  // If the first follow leaves alone, the other 499 fit in two batches, 256 and 243. The bound of
  // 10 leaves room for the cards and for less even batches.
  EXPECT_LE(requests, 10u);
  EXPECT_EQ(publisher.status().last_error, "");
}

TEST(HttpsPublisher, FollowsGivenWhileTheServerIsDownAreAllThereOnceItIsBack) {
  RestartingServer road("pub_back");
  ASSERT_TRUE(road.started);
  auto& publisher = *road.publisher;
  const std::string token = overlay_server::testing::token_for('d');
  road.server->issue("pub_back", "last-follow", token);

  for (int i = 0; i < 50; ++i) publisher.push_follow(follow_viewer(i), "");
  // The queue is emptied before the stop, so no follow is on its way when the server goes. That
  // makes the exact numbers below possible.
  ASSERT_TRUE(wait_until([&] { return publisher.status().waiting == 0; }));
  road.stop();
  for (int i = 50; i < 200; ++i) publisher.push_follow(follow_viewer(i), "");
  EXPECT_TRUE(wait_until([&] { return !publisher.status().reachable; }));
  // 200 follows less the 50 delivered; those in a failed request still count as waiting.
  EXPECT_EQ(publisher.status().waiting, 150u);

  ASSERT_TRUE(road.restart());
  ASSERT_TRUE(wait_until([&] { return publisher.status().waiting == 0 && publisher.status().reachable; }));
  // Every follow got its sequence exactly once, and the last one came last.
  const json frame = latest_follow(*road.server, "pub_back", token);
  ASSERT_TRUE(frame.is_object()) << frame;
  // 50 before the outage and 150 after it. A lost follow would give a lower number and a repeated
  // one a higher number; the count goes on across the restart because the folder is kept.
  EXPECT_EQ(frame["sequence"], "200");
  EXPECT_EQ(frame["viewer"]["viewer_username"], "fan199");
}

TEST(HttpsPublisher, AServerThatRefusesBatchesGetsEveryItemAloneInOrder) {
  // A server from before batches (no such route), and one that takes fewer
  // items than the studio sends: the items go again in smaller requests
  // down to the single route, and none is lost.
  for (const int refusal : {404, 413}) {
    SCOPED_TRACE(refusal);
    WebhookReceiver server;
    server.answer("/publish/pub_older/follows/batch", {.status = refusal});
    TempDir dir;
    const auto configure = [&](const json& keys) {
      std::ofstream(dir.path() / overlays::kPublisherFile) << json{{"url", server.url("")}, {"keys", keys}}.dump();
    };
    // Starts without a key, for the reason given at the pushes below; the second call adds it.
    configure(json::object());
    HttpsPublisher publisher(dir.path(), "https://unused.invalid", quick_timings());
    publisher.set_streamer("pub_older");
    // All of them wait for the key, so the first request carries them all.
    constexpr int kFollows = 30;
    for (int i = 0; i < kFollows; ++i) publisher.push_follow(follow_viewer(i), "");
    configure({{"pub_older", "vpk_" + std::string(43, 'k')}});
    publisher.reload();
    ASSERT_TRUE(wait_until([&] { return publisher.status().waiting == 0; }));

    std::vector<json> single;
    for (const auto& call : server.calls()) {
      // Only the single route is counted, so the refused batches do not appear as deliveries.
      if (call.target == "/publish/pub_older/follows") single.push_back(json::parse(call.body));
    }
    // Exactly 30, so no item was lost or sent twice on the way down. The refusals also leave no
    // error in the status.
    ASSERT_EQ(single.size(), static_cast<std::size_t>(kFollows));
    for (int i = 0; i < kFollows; ++i) EXPECT_EQ(single[i]["viewer"], follow_viewer(i));
    EXPECT_EQ(publisher.status().last_error, "");
  }
}

TEST(HttpsPublisher, AServerRestartedMidStreamEndsWithTheLatestFollowOverANewSocket) {
  RestartingServer road("pub_midway");
  ASSERT_TRUE(road.started);
  auto& publisher = *road.publisher;
  const std::string token = overlay_server::testing::token_for('m');
  road.server->issue("pub_midway", "last-follow", token);

  constexpr int kFollows = 400;
  std::atomic<int> pushed{0};
  std::thread live([&] {
    for (int i = 0; i < kFollows; ++i) {
      publisher.push_follow(follow_viewer(i), "");
      pushed = i + 1;
      std::this_thread::sleep_for(2ms);
    }
  });
  // Waits for the socket as well as the count, so that the stop cuts an open socket in the middle
  // of the stream.
  ASSERT_TRUE(wait_until([&] { return pushed >= 100 && publisher.status().feed_socket; }));
  road.stop();
  EXPECT_TRUE(wait_until([&] { return !publisher.status().reachable; }));
  ASSERT_TRUE(wait_until([&] { return pushed >= 250; }));
  ASSERT_TRUE(road.restart());
  live.join();

  ASSERT_TRUE(wait_until([&] { return publisher.status().waiting == 0 && publisher.status().reachable; }));
  // The socket was lost with the old server, so this one was opened again after the restart.
  EXPECT_TRUE(publisher.status().feed_socket);
  EXPECT_EQ(publisher.status().last_error, "");
  const json frame = latest_follow(*road.server, "pub_midway", token);
  ASSERT_TRUE(frame.is_object()) << frame;
  EXPECT_EQ(frame["viewer"]["viewer_username"], "fan" + std::to_string(kFollows - 1));
  // Each follow got a sequence; one on its way when the server went may have
  // gone twice (it cannot tell), never none.
  EXPECT_GE(std::stoi(frame["sequence"].get<std::string>()), kFollows);
}

TEST(HttpsPublisher, ARevokedKeyEndsTheSocketAndTheNextKeyDeliversWhatWaited) {
  TestServer server;
  ASSERT_TRUE(server.started());
  TempDir dir;
  const std::string first = server.publish_key("pub_revoked");
  write_config(dir.path(), server, {{"pub_revoked", first}});
  HttpsPublisher publisher(dir.path(), "https://unused.invalid", quick_timings());
  publisher.set_streamer("pub_revoked");
  const std::string token = overlay_server::testing::token_for('r');
  server.issue("pub_revoked", "follow-alerts", token);
  WsClient page(server.endpoint());
  ASSERT_TRUE(page.connect("/overlays/follow-alerts/ws?" + TestServer::credentials("pub_revoked", token)));

  publisher.push_follow(follow_viewer(0), "");
  ASSERT_EQ(page.next(kLong).kind, WsEvent::Kind::message);
  // The socket must be open for the revocation to end it, and the queue empty so that fan0 cannot
  // be sent again under the next key.
  ASSERT_TRUE(wait_until([&] { return publisher.status().feed_socket && publisher.status().waiting == 0; }));
  ASSERT_EQ(server.admin("POST", "/publish-keys/revoke", {{"streamer", "pub_revoked"}, {"key", first}}).status, 200u);
  // These find the key revoked: they stay queued behind the error until the reload brings a new
  // key.
  for (int i = 1; i <= 20; ++i) publisher.push_follow(follow_viewer(i), "");
  EXPECT_TRUE(wait_until([&] {
    return publisher.status().last_error == "Le serveur d’overlays refuse la clé de publication de ce compte.";
  }));

  // Nothing went out under the revoked key: the page's next follow is the
  // first one given after the revocation.
  write_config(dir.path(), server, {{"pub_revoked", server.publish_key("pub_revoked")}});
  publisher.reload();
  for (int i = 1; i <= 20; ++i) {
    const WsEvent event = page.next(kLong);
    ASSERT_EQ(event.kind, WsEvent::Kind::message);
    EXPECT_EQ(json::parse(event.text)["viewer"]["viewer_username"], "fan" + std::to_string(i));
  }
  // The error text clears by itself once the new key works.
  EXPECT_TRUE(wait_until([&] { return publisher.status().waiting == 0 && publisher.status().last_error.empty(); }));
}

TEST(HttpsPublisher, AServerThatRefusesTheFeedSocketGetsTheHttpsBatchesInOrder) {
  for (const int refusal : {404, 405, 426}) {
    SCOPED_TRACE(refusal);
    WebhookReceiver server;
    server.answer("/publish/pub_plain/feed", {.status = refusal});
    TempDir dir;
    std::ofstream(dir.path() / overlays::kPublisherFile)
        << json{{"url", server.url("")}, {"keys", {{"pub_plain", "vpk_" + std::string(43, 'k')}}}}.dump();
    HttpsPublisher publisher(dir.path(), "https://unused.invalid", quick_timings());
    publisher.set_streamer("pub_plain");
    constexpr int kFollows = 30;
    for (int i = 0; i < kFollows; ++i) publisher.push_follow(follow_viewer(i), "");
    publisher.push_card({{"viewer", follow_viewer(99)}});
    ASSERT_TRUE(wait_until([&] { return publisher.status().waiting == 0; }));

    std::vector<json> follows;
    int upgrades = 0;
    bool card_sent = false;
    for (const auto& call : server.calls()) {
      if (call.target == "/publish/pub_plain/feed") ++upgrades;
      if (call.target == "/publish/pub_plain/cards/batch") card_sent = true;
      // How many batches there are depends on how fast the first one left, so their items are
      // joined into one list. Even a batch of one uses this route, since all 30 are expected here.
      if (call.target != "/publish/pub_plain/follows/batch") continue;
      for (const json& item : json::parse(call.body)) follows.push_back(item["viewer"]);
    }
    // Asked once; the answer holds for a while, not for every batch.
    EXPECT_EQ(upgrades, 1);
    EXPECT_TRUE(card_sent);
    ASSERT_EQ(follows.size(), static_cast<std::size_t>(kFollows));
    for (int i = 0; i < kFollows; ++i) EXPECT_EQ(follows[i], follow_viewer(i));
    // A refused socket is a normal way to work: the items go over HTTPS and no error is shown.
    EXPECT_FALSE(publisher.status().feed_socket);
    EXPECT_EQ(publisher.status().last_error, "");
  }
}

}  // namespace
}  // namespace vey::test
