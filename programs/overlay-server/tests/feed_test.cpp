// The follow feeds under bursts, end to end over TLS: frames written many at
// a time must still reach a page as one message per follow, in order, with
// pings answered, a revocation honoured and a page that stops reading let go.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "support/test_server.h"

namespace overlay_server::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

class FeedBursts : public SharedServerTest<FeedBursts> {
 protected:
  struct Page {
    std::string key;
    std::string token;
    std::string target;
  };

  static Page open_alerts(const std::string& streamer) {
    Page page;
    page.key = server().publish_key(streamer);
    const HttpReply reply = server().publish("POST", "/publish/" + streamer + "/tokens", page.key,
                                             json{{"overlay", "follow-alerts"}}.dump());
    EXPECT_EQ(reply.status, 200u) << reply.body;
    page.token = reply.status == 200 ? json::parse(reply.body).value("token", "") : std::string();
    page.target = "/overlays/follow-alerts/ws?" + TestServer::credentials(streamer, page.token);
    return page;
  }

  // Publishes `count` follows in batches of `per_batch`, named "fan_<n>"
  // from `first` on, each viewer padded with `padding` bytes.
  static void publish_follows(const std::string& streamer, const std::string& key, int first, int count,
                              int per_batch, std::size_t padding = 0) {
    for (int at = first; at < first + count; at += per_batch) {
      json batch = json::array();
      for (int n = at; n < std::min(first + count, at + per_batch); ++n) {
        json viewer = {{"viewer_username", "fan_" + std::to_string(n)}};
        if (padding) viewer["nickname"] = std::string(padding, 'n');
        batch.push_back({{"viewer", viewer}});
      }
      const HttpReply reply = server().publish("POST", "/publish/" + streamer + "/follows/batch", key, batch.dump());
      ASSERT_EQ(reply.status, 200u) << reply.body;
    }
  }

  // Reads `count` follows and checks that they are fan_<first> onwards,
  // one message each, with sequences one apart.
  static void expect_follows_in_order(WsClient& page, int first, int count) {
    std::optional<unsigned long long> previous;
    for (int n = first; n < first + count; ++n) {
      const WsEvent event = page.next(20s);
      ASSERT_EQ(event.kind, WsEvent::Kind::message) << "follow " << n;
      const json frame = json::parse(event.text);
      ASSERT_EQ(frame["type"], "follow");
      ASSERT_EQ(frame["viewer"]["viewer_username"], "fan_" + std::to_string(n));
      const unsigned long long sequence = std::stoull(frame["sequence"].get<std::string>());
      if (previous) ASSERT_EQ(sequence, *previous + 1);
      previous = sequence;
    }
  }
};

TEST_F(FeedBursts, ABurstReachesAPageAsOneMessagePerFollowInOrder) {
  const Page alerts = open_alerts("burst_order");
  WsClient page(server().endpoint());
  ASSERT_TRUE(page.connect(alerts.target));
  WsClient other(server().endpoint());
  ASSERT_TRUE(other.connect(alerts.target));
  // From other addresses, which the server serves on other threads than
  // the studio's requests.
  WsClient elsewhere(server().endpoint().from("127.0.0.2"));
  ASSERT_TRUE(elsewhere.connect(alerts.target));
  WsClient farther(server().endpoint().from("127.0.0.3"));
  ASSERT_TRUE(farther.connect(alerts.target));

  // Batches of several sizes, the largest the studios send.
  publish_follows("burst_order", alerts.key, 0, 1, 1);
  publish_follows("burst_order", alerts.key, 1, 743, 256);
  publish_follows("burst_order", alerts.key, 744, 256, 32);
  for (WsClient* client : {&page, &other, &elsewhere, &farther}) expect_follows_in_order(*client, 0, 1000);
  EXPECT_EQ(page.next(300ms).kind, WsEvent::Kind::timeout);
}

TEST_F(FeedBursts, APingIsAnsweredWhileABurstIsBeingWritten) {
  const Page alerts = open_alerts("burst_ping");
  WsClient page(server().endpoint());
  // The page reads nothing until the burst is out: with a small receive
  // buffer, most of the burst still waits in the server when the ping comes.
  page.limit_receive_buffer(16 * 1024);
  ASSERT_TRUE(page.connect(alerts.target));
  constexpr int kFollows = 240;  // 40 KiB each, about 10 MiB
  publish_follows("burst_ping", alerts.key, 0, kFollows, 12, 40 * 1024);
  ASSERT_TRUE(page.send_ping("mid-burst"));
  expect_follows_in_order(page, 0, kFollows);
  // The pong may trail the last follow only if the server was done before
  // the ping arrived; read on a little to find it then.
  if (page.pongs().empty()) EXPECT_EQ(page.next(1s).kind, WsEvent::Kind::timeout);
  ASSERT_EQ(page.pongs().size(), 1u);
  EXPECT_EQ(page.pongs().front().payload, "mid-burst");
  RecordProperty("pong_after_follows", static_cast<int>(page.pongs().front().after_messages));
  EXPECT_LT(page.pongs().front().after_messages, static_cast<std::size_t>(kFollows));
}

TEST_F(FeedBursts, RevocationMidBurstEndsTheFeedWith1008AfterWhatWasQueued) {
  const Page alerts = open_alerts("burst_revoke");
  WsClient page(server().endpoint());
  page.limit_receive_buffer(16 * 1024);
  ASSERT_TRUE(page.connect(alerts.target));
  publish_follows("burst_revoke", alerts.key, 0, 120, 12, 40 * 1024);
  server().revoke("burst_revoke", "follow-alerts", alerts.token);
  // Follows published after the revocation never reach the page.
  publish_follows("burst_revoke", alerts.key, 120, 10, 10);

  // Whatever was queued before the revocation comes first, in order; then
  // the refusal, then the close.
  int n = 0;
  for (;; ++n) {
    const WsEvent event = page.next(20s);
    ASSERT_EQ(event.kind, WsEvent::Kind::message) << "after " << n << " follows";
    const json frame = json::parse(event.text);
    if (frame["type"] == "access_denied") break;
    ASSERT_EQ(frame["type"], "follow");
    ASSERT_EQ(frame["viewer"]["viewer_username"], "fan_" + std::to_string(n));
  }
  EXPECT_LE(n, 120);
  const WsEvent closed = page.next(20s);
  ASSERT_EQ(closed.kind, WsEvent::Kind::closed);
  EXPECT_EQ(closed.close_code, 1008);
}

TEST_F(FeedBursts, APageThatStopsReadingIsLetGo) {
  const Page alerts = open_alerts("burst_stuck");
  WsClient stuck(server().endpoint());
  stuck.limit_receive_buffer(16 * 1024);
  ASSERT_TRUE(stuck.connect(alerts.target));
  WsClient reading(server().endpoint());
  ASSERT_TRUE(reading.connect(alerts.target));
  // About 12 MiB in 4,096 follows: more than the socket buffers hold plus
  // the 1,024 frames the server keeps for a page.
  constexpr int kFollows = 4096;
  for (int at = 0; at < kFollows; at += 256) {
    publish_follows("burst_stuck", alerts.key, at, 256, 256, 3 * 1024);
    expect_follows_in_order(reading, at, 256);
  }
  // The stuck page finds an in-order beginning, then the end of the
  // connection without a close frame.
  int n = 0;
  for (;; ++n) {
    const WsEvent event = stuck.next(20s);
    if (event.kind != WsEvent::Kind::message) {
      EXPECT_EQ(event.kind, WsEvent::Kind::error);
      break;
    }
    ASSERT_EQ(json::parse(event.text)["viewer"]["viewer_username"], "fan_" + std::to_string(n));
  }
  EXPECT_LT(n, kFollows);
}

TEST_F(FeedBursts, WhatAPageSendsIsAnsweredAsBefore) {
  const Page alerts = open_alerts("page_talks");

  // The cards page's "ping" text is read and dropped; the feed goes on.
  WsClient talker(server().endpoint());
  ASSERT_TRUE(talker.connect(alerts.target));
  ASSERT_TRUE(talker.send_text("ping"));
  publish_follows("page_talks", alerts.key, 0, 1, 1);
  expect_follows_in_order(talker, 0, 1);

  // A page closing gets the server's close frame and a clean end.
  EXPECT_TRUE(talker.close());

  // A message over the 1 KiB the pages ever send ends the feed with 1009.
  WsClient loud(server().endpoint());
  ASSERT_TRUE(loud.connect(alerts.target));
  ASSERT_TRUE(loud.send_text(std::string(1025, 'x')));
  const WsEvent closed = loud.next();
  ASSERT_EQ(closed.kind, WsEvent::Kind::closed);
  EXPECT_EQ(closed.close_code, 1009);
}

TEST(FeedIdle, ASilentPageIsPingedAndOneThatNeverAnswersIsClosed) {
  TestServer server({{"--socket-idle-timeout-ms", "400"}, {}});
  ASSERT_TRUE(server.started());
  const std::string token = token_for('i');
  server.issue("idle_user", "follow-alerts", token);
  const std::string target = "/overlays/follow-alerts/ws?" + TestServer::credentials("idle_user", token);

  // A page that reads answers the pings (the client does it by itself) and
  // stays open well past the idle time.
  // The silence is what is tested here: the follow comes after it, while
  // the page waits for it.
  WsClient page(server.endpoint());
  ASSERT_TRUE(page.connect(target));
  std::thread later([&] {
    std::this_thread::sleep_for(1500ms);
    server.push_follow("idle_user", "still_here");
  });
  const WsEvent follow = page.next(20s);
  later.join();
  ASSERT_EQ(follow.kind, WsEvent::Kind::message);
  EXPECT_EQ(json::parse(follow.text)["viewer"]["viewer_username"], "still_here");
  EXPECT_GE(page.pings_received(), 1u);

  // One that upgrades and then never answers is closed.
  TlsConnection silent(server.endpoint());
  ASSERT_TRUE(silent.open());
  ASSERT_TRUE(silent.write("GET " + target + " HTTP/1.1\r\nHost: " + server.endpoint().host +
                           "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n"));
  EXPECT_EQ(silent.read_response().status, 101u);
  // Its pings come and go unanswered until the server gives up.
  bool closed = false;
  for (const auto deadline = std::chrono::steady_clock::now() + 10s;
       !closed && std::chrono::steady_clock::now() < deadline;) {
    closed = silent.closed_by_server(1s);
  }
  EXPECT_TRUE(closed);
}

}  // namespace
}  // namespace overlay_server::testing
