// Fan-out of the hosted overlay server, fed through the engine's HTTPS
// publisher: many live pages (follow-alert WebSockets) of many streamers,
// each streamer's studio publishing follows at the rehearsal's top rate.
// Prints the follow's road from push_follow to a page (p50/p99), the share
// of follows delivered, how many follows each publish request carried, the pages that connected, the server's CPU use, and
// how long a config saved through the publisher takes to show in a live
// page's fetch. Prints only; never fails on a figure.
//
//   overlay_fanout_bench [--streamers 100] [--pages 10] [--rate 200] [--seconds 10]
//                        [--client-threads 4] [--server-threads 0]
//     --pages is per streamer; --rate is follows per second per streamer;
//     --server-threads 0 leaves the server its own choice.
//
// The default rate is the rehearsal's top rate: the simulation server takes
// at most 200 follows a second (simserver's kMaxFollowsPerSecond), and the
// engine hands every follow of the live to its publisher.
// Boost 1.74's awaitable uses std::exchange without including <utility>.
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <optional>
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

// The process's CPU time in seconds, from /proc/<pid>/stat; nothing once
// the process is gone (it may vanish between the open and the read).
std::optional<double> cpu_seconds(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char buffer[4096];
  const ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
  ::close(fd);
  if (n <= 0) return std::nullopt;
  buffer[n] = 0;
  // The name may hold spaces and parentheses: the fields start after the last ")".
  const char* after = std::strrchr(buffer, ')');
  if (!after || after[1] == 0) return std::nullopt;
  char state = 0;
  unsigned long utime = 0, stime = 0;
  // Fields after the name: state(3) ppid … cmajflt(13) utime(14) stime(15).
  if (std::sscanf(after + 2, "%c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &state, &utime, &stime) != 3) {
    return std::nullopt;
  }
  // An exited child not yet waited for still has its file: it is gone all the same.
  if (state == 'Z' || state == 'X') return std::nullopt;
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The machine's load over the last minute: figures taken on a machine busy
// with other work say more about the machine than about the server.
std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one;
  in >> one;
  return one.empty() ? "?" : one;
}

// CPU seconds of this whole process (the pages, the publishers, this loop).
double own_cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// CPU seconds one thread of this process has used.
double thread_cpu_seconds(std::thread& thread) {
  clockid_t clock{};
  timespec used{};
  if (::pthread_getcpuclockid(thread.native_handle(), &clock) != 0 || ::clock_gettime(clock, &used) != 0) return 0;
  return static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) / 1e9;
}

double percentile_ms(std::vector<std::int64_t> values, double p) {
  if (values.empty()) return 0;
  const std::size_t index = std::min(values.size() - 1, static_cast<std::size_t>(p * static_cast<double>(values.size())));
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(index), values.end());
  return static_cast<double>(values[index]) / 1000.0;
}

// The pages, spread over a few client threads so that reading 10 frames
// per follow is never what holds the figures back.
struct PageGroup {
  asio::io_context io{1};
  std::vector<std::int64_t> latencies;  // µs, touched by this group's thread only
  std::atomic<long> received{0};
};

struct Pages {
  explicit Pages(std::size_t groups) : groups(groups) {
    for (auto& group : this->groups) group = std::make_unique<PageGroup>();
  }
  asio::ssl::context tls{asio::ssl::context::tls_client};
  std::vector<std::unique_ptr<PageGroup>> groups;
  std::atomic<int> open{0};
  std::atomic<int> failed{0};
  std::atomic<int> retries{0};

  long received() const {
    long total = 0;
    for (const auto& group : groups) total += group->received;
    return total;
  }
};

// The moment the follow was pushed, from the frame's text: the viewer
// carries "sent_us", and a full parse of every frame would cost the
// client more than the server spends on it.
std::optional<std::int64_t> sent_at(std::string_view frame) {
  if (frame.find(R"("type":"follow")") == std::string_view::npos) return std::nullopt;
  constexpr std::string_view kKey = R"("sent_us":)";
  const auto at = frame.find(kKey);
  if (at == std::string_view::npos) return std::nullopt;
  return std::strtoll(frame.data() + at + kKey.size(), nullptr, 10);
}

// Opens one page's socket. A page whose connection fails tries again 3 s
// later, as the live pages do; a thousand of them opening at once on a busy
// machine may outlast the server's handshake time.
asio::awaitable<std::unique_ptr<websocket::stream<beast::ssl_stream<beast::tcp_stream>>>> open_page(
    Pages& pages, PageGroup& group, const TestServer& server, const std::string& target,
    const asio::ip::address& from) {
  for (int attempt = 1;; ++attempt) {
    auto ws = std::make_unique<websocket::stream<beast::ssl_stream<beast::tcp_stream>>>(group.io, pages.tls);
    SSL_set_tlsext_host_name(ws->next_layer().native_handle(), server.endpoint().host.c_str());
    beast::error_code ec;
    auto& socket = beast::get_lowest_layer(*ws).socket();
    socket.open(asio::ip::tcp::v4(), ec);
    if (!ec) socket.bind(asio::ip::tcp::endpoint(from, 0), ec);
    beast::get_lowest_layer(*ws).expires_after(60s);
    if (!ec) co_await beast::get_lowest_layer(*ws).async_connect(
        asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), server.endpoint().port),
        asio::redirect_error(asio::use_awaitable, ec));
    if (!ec) {
      co_await ws->next_layer().async_handshake(asio::ssl::stream_base::client,
                                                asio::redirect_error(asio::use_awaitable, ec));
    }
    beast::get_lowest_layer(*ws).expires_never();
    if (!ec) co_await ws->async_handshake(server.endpoint().host, target, asio::redirect_error(asio::use_awaitable, ec));
    if (!ec) co_return ws;
    ++pages.retries;
    if (attempt == 10) {
      std::fprintf(stderr, "a page did not connect: %s\n", ec.message().c_str());
      co_return nullptr;
    }
    asio::steady_timer pause(group.io, 3s);
    co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
}

asio::awaitable<void> page(Pages& pages, PageGroup& group, const TestServer& server, std::string target,
                           asio::ip::address from) {
  auto ws = co_await open_page(pages, group, server, target, from);
  if (!ws) {
    ++pages.failed;
    co_return;
  }
  beast::error_code ec;
  ++pages.open;
  beast::flat_buffer buffer;
  for (;;) {
    co_await ws->async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    const std::int64_t at = now_us();
    const auto data = buffer.cdata();
    const auto sent = sent_at(std::string_view(static_cast<const char*>(data.data()), data.size()));
    buffer.clear();
    if (!sent) continue;
    group.latencies.push_back(at - *sent);
    ++group.received;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const auto option = [&](const char* name, int fallback) {
    for (int i = 1; i + 1 < argc; i += 2) {
      if (std::strcmp(argv[i], name) == 0) return std::max(1, std::atoi(argv[i + 1]));
    }
    return fallback;
  };
  const int streamers = option("--streamers", 100);
  const int per_streamer = option("--pages", 10);
  const int rate = option("--rate", 200);
  const int seconds = option("--seconds", 10);
  const int client_threads = option("--client-threads", 4);
  int server_threads = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--server-threads") == 0) server_threads = std::max(0, std::atoi(argv[i + 1]));
  }

  // The pages and the publishers' connections all live in this process; the
  // server inherits the limit and raises its own as its cap needs.
  rlimit files{};
  ::getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &files);
  ::getrlimit(RLIMIT_NOFILE, &files);

  // In service the pages come from each streamer's broadcasting machine and
  // the publishers from each studio. Here each streamer's pages come from an
  // address of their own on the loopback network (127.1.x.y), as from that
  // streamer's computer, and every studio from 127.0.0.1. So the server
  // keeps its per-address rule but gets this benchmark's own figures: every
  // page, plus two kept-alive connections per studio (deliveries, and the
  // page-token requests), plus the config polls.
  const int pages_wanted = streamers * per_streamer;
  const std::string connections = std::to_string(pages_wanted + 2 * streamers + 64);
  TestServer::Settings settings;
  settings.extra_args = {"--max-connections", connections, "--max-connections-per-address", connections};
  if (server_threads > 0) settings.extra_args.insert(settings.extra_args.end(), {"--threads", std::to_string(server_threads)});
  TestServer server(settings);
  if (!server.started()) {
    std::fprintf(stderr, "the overlay server did not start\n");
    return 1;
  }
  std::printf("server: --max-connections %s (per address too), %s; descriptors allowed here: %lu\n",
              connections.c_str(),
              server_threads > 0 ? ("--threads " + std::to_string(server_threads)).c_str() : "its own thread count",
              static_cast<unsigned long>(files.rlim_cur));
  char pattern[] = "/tmp/overlay-fanout-bench-XXXXXX";
  const std::filesystem::path root = ::mkdtemp(pattern);
  std::ofstream(root / "ca.pem") << server.endpoint().cert_pem;

  std::vector<std::unique_ptr<vey::overlays::HttpsPublisher>> publishers;
  std::vector<std::string> targets;
  std::vector<asio::ip::address> sources;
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
      sources.push_back(asio::ip::address_v4(asio::ip::address_v4::bytes_type{
          127, 1, static_cast<unsigned char>(s / 250), static_cast<unsigned char>(1 + s % 250)}));
    }
    publishers.push_back(std::move(publisher));
  }

  Pages pages(static_cast<std::size_t>(client_threads));
  pages.tls.add_certificate_authority(asio::buffer(server.endpoint().cert_pem));
  pages.tls.set_verify_mode(asio::ssl::verify_peer);
  pages.tls.set_verify_callback(asio::ssl::host_name_verification(server.endpoint().host));
  for (std::size_t i = 0; i < targets.size(); ++i) {
    PageGroup& group = *pages.groups[i % pages.groups.size()];
    asio::co_spawn(group.io, page(pages, group, server, targets[i], sources[i]), asio::detached);
  }
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::vector<std::thread> client_io;
  for (auto& group : pages.groups) {
    work.push_back(asio::make_work_guard(group->io));
    client_io.emplace_back([&io = group->io] { io.run(); });
  }
  const auto open_deadline = Clock::now() + 180s;
  while (pages.open + pages.failed < static_cast<int>(targets.size()) && Clock::now() < open_deadline) {
    std::this_thread::sleep_for(20ms);
  }
  std::printf("pages connected: %d of %zu (%d streamers × %d); %d failed for good; %d attempts retried\n",
              pages.open.load(), targets.size(), streamers, per_streamer, pages.failed.load(), pages.retries.load());

  // Follows at `rate` per second per streamer, in ticks of 5 ms.
  const auto cpu_before = cpu_seconds(server.pid());
  const double own_before = own_cpu_seconds();
  std::vector<double> pages_before;
  for (auto& thread : client_io) pages_before.push_back(thread_cpu_seconds(thread));
  const auto start = Clock::now();
  long pushed = 0;
  const auto tick = 5ms;
  const long per_tick_milli = static_cast<long>(rate) * 5;  // thousandths of a follow per tick per streamer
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
  const double pushing = std::chrono::duration<double>(Clock::now() - start).count();
  // Every streamer got as many follows; each goes to that streamer's pages.
  const long expected = pushed * per_streamer;
  const long reachable = pushed / streamers * pages.open.load();
  const auto drain_deadline = Clock::now() + 60s;
  while (pages.received() < reachable && Clock::now() < drain_deadline) std::this_thread::sleep_for(20ms);
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  const auto cpu_after = cpu_seconds(server.pid());
  const double own_after = own_cpu_seconds();
  double pages_cpu = 0;
  double busiest_page_thread = 0;
  for (std::size_t i = 0; i < client_io.size(); ++i) {
    const double used = thread_cpu_seconds(client_io[i]) - pages_before[i];
    pages_cpu += used;
    busiest_page_thread = std::max(busiest_page_thread, used);
  }

  for (auto& guard : work) guard.reset();
  for (auto& group : pages.groups) group->io.stop();
  for (auto& thread : client_io) thread.join();
  std::vector<std::int64_t> latencies;
  for (const auto& group : pages.groups) latencies.insert(latencies.end(), group->latencies.begin(), group->latencies.end());

  std::printf("follows published: %ld (%d/s per streamer, %.0f/s in all) over %.1f s\n", pushed, rate,
              static_cast<double>(pushed) / pushing, pushing);
  std::uint64_t requests = 0;
  int over_socket = 0;
  for (const auto& publisher : publishers) {
    requests += publisher->status().feed_requests;
    if (publisher->status().feed_socket) ++over_socket;
  }
  std::printf("publish requests or feed socket messages carrying follows: %llu (%.1f follows each); "
              "%d of %d studios on the feed socket\n",
              static_cast<unsigned long long>(requests),
              requests ? static_cast<double>(pushed) / static_cast<double>(requests) : 0.0, over_socket, streamers);
  std::printf("deliveries to pages: %ld of %ld (%.2f%%)\n", pages.received(), expected,
              expected ? 100.0 * static_cast<double>(pages.received()) / static_cast<double>(expected) : 0.0);
  std::printf("push_follow to page latency: p50 %.1f ms, p99 %.1f ms, max %.1f ms (goal p99 < 100 ms)\n",
              percentile_ms(latencies, 0.50), percentile_ms(latencies, 0.99), percentile_ms(latencies, 1.0));
  std::printf("machine load average (1 min): %s on %u cores\n", load_average().c_str(),
              std::thread::hardware_concurrency());
  if (cpu_before && cpu_after) {
    std::printf("server CPU: %.2f cores on average over %.1f s (goal < 1)\n", (*cpu_after - *cpu_before) / wall, wall);
  } else {
    std::printf("server CPU: not measured (the server process is gone)\n");
  }
  // If a page thread sits near a whole core, the pages, not the server, set
  // the latency figures: run again with more --client-threads.
  std::printf("benchmark CPU: pages %.2f cores on %d threads (busiest thread %.2f), whole benchmark process %.2f cores\n",
              pages_cpu / wall, client_threads, busiest_page_thread / wall, (own_after - own_before) / wall);

  // Publish-to-page: a config saved through the publisher (what the engine's
  // save does), until a live page's conditional fetch of "./config" gets the
  // new body and a new ETag. The fetch runs every 10 ms here; the pages poll
  // every 1 to 1.2 s, which adds up to that much on top.
  auto& publisher = *publishers.front();
  const auto token = publisher.issue_token("top-gift");
  if (!token.ok) std::fprintf(stderr, "no page token for the config: %s\n", token.error.c_str());
  const std::string target = "/overlays/top-gift/config?" + TestServer::credentials("bench_0", token.token);
  std::string etag = token.ok ? server.get(target).header("etag") : std::string();
  std::vector<std::int64_t> road;
  int missed = 0;
  for (int version = 1; version <= 30 && token.ok; ++version) {
    const json body = {{"settings", {{"version", version}}}};
    const std::int64_t sent = now_us();
    publisher.put_config("top-gift", body);
    bool seen = false;
    for (const auto deadline = Clock::now() + 10s; !seen && Clock::now() < deadline;) {
      const auto reply = server.get(target, {{"If-None-Match", etag}});
      if (reply.status == 200 && reply.header("etag") != etag) {
        etag = reply.header("etag");
        seen = json::parse(reply.body, nullptr, false) == body;
        if (seen) road.push_back(now_us() - sent);
      }
      if (!seen) std::this_thread::sleep_for(10ms);
    }
    if (!seen) ++missed;
  }
  std::printf("publish-to-page (config, 10 ms conditional fetches): p50 %.1f ms, max %.1f ms over %zu configs, %d missed\n",
              percentile_ms(road, 0.50), percentile_ms(road, 1.0), road.size(), missed);
  publishers.clear();
  std::filesystem::remove_all(root);
  return 0;
}
