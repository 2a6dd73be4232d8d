// The feed's bounds: how many clients it serves and how far one may fall
// behind before it is let go.
#include "feed_server.h"

#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <future>
#include <thread>

#include "ws_test_client.h"

namespace simserver::testing {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;


// A feed served from its own thread, as in the program; every call to it is
// made on that thread.
class ServedFeed {
 public:
  explicit ServedFeed(FeedLimits limits) : feed_(io_, limits), thread_([this] { io_.run(); }) {}

  template <class F>
  auto on_io(F f) {
    std::packaged_task<decltype(f())()> task(std::move(f));
    auto result = task.get_future();
    asio::post(io_, [&task] { task(); });
    return result.get();
  }

  ~ServedFeed() {
    on_io([this] {
      feed_.close();
      return 0;
    });
    work_.reset();
    io_.stop();
    thread_.join();
  }

  std::uint16_t open() {
    const auto port = free_loopback_port();
    const bool opened = on_io([&] { return feed_.open(ListenAddress{"127.0.0.1", port}).has_value(); });
    EXPECT_TRUE(opened);
    return port;
  }

  bool wait_for_clients(std::size_t n) {
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    while (on_io([this] { return feed_.client_count(); }) != n) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }

  void send(std::string frame, int times = 1) {
    on_io([&] {
      const auto shared = std::make_shared<const std::string>(std::move(frame));
      for (int i = 0; i < times; ++i) feed_.send(shared);
      return 0;
    });
  }

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(io_);
  FeedServer feed_;
  std::thread thread_;
};

TEST(FeedServer, TurnsAwayClientsBeyondTheLimit) {
  ServedFeed served(FeedLimits{.max_clients = 2});
  const auto port = served.open();
  WsTestClient a, b, c;
  ASSERT_TRUE(a.connect("127.0.0.1", port, kDeadline));
  ASSERT_TRUE(b.connect("127.0.0.1", port, kDeadline));
  ASSERT_TRUE(served.wait_for_clients(2));
  EXPECT_FALSE(c.connect("127.0.0.1", port, kDeadline));

  served.send(R"({"type":"follow"})");
  EXPECT_EQ(a.read(kDeadline), R"({"type":"follow"})");
  EXPECT_EQ(b.read(kDeadline), R"({"type":"follow"})");
}

TEST(FeedServer, LetsGoOfAClientFarBehind) {
  ServedFeed served(FeedLimits{.max_queued_bytes = 64 * 1024});
  const auto port = served.open();
  WsTestClient stalled;
  ASSERT_TRUE(stalled.connect("127.0.0.1", port, kDeadline));
  ASSERT_TRUE(served.wait_for_clients(1));

  // Queued in one go, faster than any socket drains.
  served.send(std::string(16 * 1024, 'x'), 100);
  ASSERT_TRUE(served.wait_for_clients(0));
  while (stalled.read(kDeadline)) {
  }
  EXPECT_TRUE(stalled.closed());

  // The feed itself goes on serving.
  WsTestClient next;
  ASSERT_TRUE(next.connect("127.0.0.1", port, kDeadline));
  ASSERT_TRUE(served.wait_for_clients(1));
  served.send(R"({"type":"like"})");
  EXPECT_EQ(next.read(kDeadline), R"({"type":"like"})");
}

// A page open in the streamer's browser can reach the feed's port, and idle
// programs can take its places: browsers are refused (they always send an
// Origin), and the engine always finds a place.
TEST(FeedServer, RefusesWebPagesAndKeepsAPlaceForTheEngine) {
  ServedFeed served(FeedLimits{.max_clients = 2});
  const auto port = served.open();
  const std::pair<std::string, std::string> engine{"User-Agent", std::string(kEngineUserAgent)};
  for (const char* origin : {"https://evil.example", "null", "http://127.0.0.1:8080", "file://"}) {
    WsTestClient page;
    EXPECT_FALSE(page.connect("127.0.0.1", port, kDeadline, {{"Origin", origin}})) << origin;
    // Not even a page claiming to be the engine.
    WsTestClient claiming;
    EXPECT_FALSE(claiming.connect("127.0.0.1", port, kDeadline, {{"Origin", origin}, engine})) << origin;
  }
  ASSERT_TRUE(served.wait_for_clients(0));

  WsTestClient first, second, third;
  ASSERT_TRUE(first.connect("127.0.0.1", port, kDeadline));
  ASSERT_TRUE(second.connect("127.0.0.1", port, kDeadline));
  EXPECT_FALSE(third.connect("127.0.0.1", port, kDeadline)) << "every place is taken";
  WsTestClient studio;
  ASSERT_TRUE(studio.connect("127.0.0.1", port, kDeadline, {engine})) << "the engine's place";
  // The oldest other client made room.
  while (first.read(kDeadline)) {
  }
  EXPECT_TRUE(first.closed());
  ASSERT_TRUE(served.wait_for_clients(2));
  served.send(R"({"type":"share"})");
  EXPECT_EQ(studio.read(kDeadline), R"({"type":"share"})");
  EXPECT_EQ(second.read(kDeadline), R"({"type":"share"})");
}

}  // namespace
}  // namespace simserver::testing
