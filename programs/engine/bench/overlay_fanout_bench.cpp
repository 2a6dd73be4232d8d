// Fan-out of the hosted overlay server, fed through the engine's HTTPS
// publisher: many live pages (follow-alert WebSockets) of many streamers,
// each streamer's studio publishing follows at the rehearsal's top rate.
// Prints the follow's road from push_follow to a page (p50/p99), the share
// of follows delivered, the server's CPU use, and how long a published
// config takes to reach a page's poll. Prints only; never fails on a figure.
//
//   overlay_fanout_bench [--streamers 100] [--pages 10] [--rate 200] [--seconds 10]
//     --pages is per streamer; --rate is follows per second per streamer.
// Boost 1.74's awaitable uses std::exchange without including <utility>.
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "overlays/https_publisher.h"
#include "support/test_server.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using json = nlohmann::json;
using overlay_server::testing::TestServer;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

std::int64_t now_us() {
  return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count();
}

// Server CPU time in seconds, from /proc (the process may not vanish here;
// a failed read counts as nothing).
double cpu_seconds(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return 0;
  char buffer[4096];
  const ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
  ::close(fd);
  if (n <= 0) return 0;
  buffer[n] = 0;
  const char* after = std::strrchr(buffer, ')');
  if (!after) return 0;
  unsigned long utime = 0, stime = 0;
  // Fields after the name: state(3) … utime(14) stime(15).
  std::sscanf(after + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime);
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

double percentile(std::vector<std::int64_t>& values, double p) {
  if (values.empty()) return 0;
  const std::size_t index = std::min(values.size() - 1, static_cast<std::size_t>(p * static_cast<double>(values.size())));
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(index), values.end());
  return static_cast<double>(values[index]) / 1000.0;
}

struct Pages {
  asio::io_context io;
  asio::ssl::context tls{asio::ssl::context::tls_client};
  std::vector<std::int64_t> latencies;  // µs, touched by the io thread only
  std::atomic<int> open{0};
  std::atomic<long> received{0};
};

asio::awaitable<void> page(Pages& pages, const TestServer& server, std::string target) {
  websocket::stream<beast::ssl_stream<beast::tcp_stream>> ws(pages.io, pages.tls);
  SSL_set_tlsext_host_name(ws.next_layer().native_handle(), server.endpoint().host.c_str());
  beast::error_code ec;
  co_await beast::get_lowest_layer(ws).async_connect(
      asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), server.endpoint().port),
      asio::redirect_error(asio::use_awaitable, ec));
  if (!ec) co_await ws.next_layer().async_handshake(asio::ssl::stream_base::client, asio::redirect_error(asio::use_awaitable, ec));
  beast::get_lowest_layer(ws).expires_never();
  if (!ec) co_await ws.async_handshake(server.endpoint().host, target, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) {
    std::fprintf(stderr, "a page did not connect: %s\n", ec.message().c_str());
    co_return;
  }
  ++pages.open;
  beast::flat_buffer buffer;
  for (;;) {
    co_await ws.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    const std::int64_t at = now_us();
    const json frame = json::parse(beast::buffers_to_string(buffer.data()), nullptr, false);
    buffer.clear();
    if (!frame.is_object() || frame.value("type", "") != "follow") continue;
    const json& sent = frame["viewer"]["sent_us"];
    if (sent.is_number_integer()) pages.latencies.push_back(at - sent.get<std::int64_t>());
    ++pages.received;
  }
}

}  // namespace

int main(int argc, char** argv) {
  int streamers = 100, per_streamer = 10, rate = 200, seconds = 10;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    const int value = std::atoi(argv[i + 1]);
    if (name == "--streamers") streamers = value;
    else if (name == "--pages") per_streamer = value;
    else if (name == "--rate") rate = value;
    else if (name == "--seconds") seconds = value;
  }
  rlimit files{};
  ::getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &files);

  const std::string connections = std::to_string(streamers * per_streamer + 64);
  TestServer::Settings settings;
  settings.extra_args = {"--max-connections", connections, "--max-connections-per-address", connections};
  TestServer server(settings);
  if (!server.started()) {
    std::fprintf(stderr, "the overlay server did not start\n");
    return 1;
  }
  char pattern[] = "/tmp/overlay-fanout-bench-XXXXXX";
  const std::filesystem::path root = ::mkdtemp(pattern);
  std::ofstream(root / "ca.pem") << server.endpoint().cert_pem;

  std::vector<std::unique_ptr<vey::overlays::HttpsPublisher>> publishers;
  std::vector<std::string> targets;
  for (int s = 0; s < streamers; ++s) {
    const std::string name = "bench_" + std::to_string(s);
    const std::filesystem::path dir = root / name;
    std::filesystem::create_directories(dir);
    std::ofstream(dir / vey::overlays::kPublisherFile)
        << json{{"url", "https://127.0.0.1:" + std::to_string(server.endpoint().port)},
                {"ca_file", (root / "ca.pem").string()},
                {"keys", {{name, server.publish_key(name)}}}}
               .dump();
    auto publisher = std::make_unique<vey::overlays::HttpsPublisher>(dir, "https://unused.invalid");
    publisher->set_streamer(name);
    for (int p = 0; p < per_streamer; ++p) {
      const auto token = publisher->issue_token("follow-alerts");
      if (!token.ok) {
        std::fprintf(stderr, "no page token: %s\n", token.error.c_str());
        return 1;
      }
      targets.push_back("/overlays/follow-alerts/ws?" + TestServer::credentials(name, token.token));
    }
    publishers.push_back(std::move(publisher));
  }

  Pages pages;
  pages.tls.add_certificate_authority(asio::buffer(server.endpoint().cert_pem));
  pages.tls.set_verify_mode(asio::ssl::verify_peer);
  pages.tls.set_verify_callback(asio::ssl::host_name_verification(server.endpoint().host));
  for (const auto& target : targets) asio::co_spawn(pages.io, page(pages, server, target), asio::detached);
  auto work = asio::make_work_guard(pages.io);
  std::thread io_thread([&] { pages.io.run(); });
  const auto open_deadline = Clock::now() + 60s;
  while (pages.open < static_cast<int>(targets.size()) && Clock::now() < open_deadline) std::this_thread::sleep_for(20ms);
  std::printf("pages open: %d of %zu (%d streamers × %d)\n", pages.open.load(), targets.size(), streamers, per_streamer);

  // Follows at `rate` per second per streamer, in ticks of 5 ms.
  const double cpu_before = cpu_seconds(server.pid());
  const auto start = Clock::now();
  long pushed = 0;
  const auto tick = 5ms;
  const int per_tick_milli = rate * 5;  // thousandths of a follow per tick per streamer
  long credit = 0;
  for (auto next = start; Clock::now() - start < std::chrono::seconds(seconds); next += tick) {
    std::this_thread::sleep_until(next);
    credit += per_tick_milli;
    while (credit >= 1000) {
      credit -= 1000;
      for (auto& publisher : publishers) {
        publisher->push_follow({{"viewer_username", "fan"}, {"sent_us", now_us()}}, "");
        ++pushed;
      }
    }
  }
  const long expected = pushed * per_streamer;
  const auto drain_deadline = Clock::now() + 30s;
  while (pages.received < expected && Clock::now() < drain_deadline) std::this_thread::sleep_for(20ms);
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  const double cpu = cpu_seconds(server.pid()) - cpu_before;

  work.reset();
  pages.io.stop();
  io_thread.join();
  std::printf("follows published: %ld (%d/s per streamer, %.0f/s in all) over %d s\n", pushed, rate,
              static_cast<double>(pushed) / seconds, seconds);
  std::printf("deliveries to pages: %ld of %ld (%.2f%%)\n", pages.received.load(), expected,
              expected ? 100.0 * static_cast<double>(pages.received.load()) / static_cast<double>(expected) : 0.0);
  std::printf("push_follow to page latency: p50 %.1f ms, p99 %.1f ms (goal p99 < 100 ms)\n",
              percentile(pages.latencies, 0.50), percentile(pages.latencies, 0.99));
  std::printf("server CPU: %.2f cores on average over %.1f s (goal < 1)\n", cpu / wall, wall);

  // Publish-to-page: a config put through the publisher, seen by a poll of
  // the page's config (polled every 10 ms here; the pages poll every 1 to
  // 1.2 s, which adds up to that much on top).
  auto& publisher = *publishers.front();
  const auto token = publisher.issue_token("top-gift");
  const std::string target = "/overlays/top-gift/config?" + TestServer::credentials("bench_0", token.token);
  std::vector<std::int64_t> road;
  for (int version = 1; version <= 30 && token.ok; ++version) {
    const json body = {{"settings", {{"version", version}}}};
    const std::int64_t sent = now_us();
    publisher.put_config("top-gift", body);
    const auto deadline = Clock::now() + 10s;
    while (Clock::now() < deadline) {
      const auto reply = server.get(target);
      if (reply.status == 200 && json::parse(reply.body, nullptr, false) == body) {
        road.push_back(now_us() - sent);
        break;
      }
      std::this_thread::sleep_for(10ms);
    }
  }
  std::printf("publish-to-page (config, 10 ms polls): p50 %.1f ms, max %.1f ms over %zu configs\n",
              percentile(road, 0.50), road.empty() ? 0.0 : static_cast<double>(*std::max_element(road.begin(), road.end())) / 1000.0,
              road.size());
  publishers.clear();
  std::filesystem::remove_all(root);
  return 0;
}
