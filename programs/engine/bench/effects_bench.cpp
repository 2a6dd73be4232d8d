// Interaction effects benchmark (prints figures; never fails on a time).
//
// 1. Events matched and dispatched per second with a profile of 100 webhook
//    rows, each event setting off one row whose call reaches a loopback
//    receiver; the pure matching rate beside it.
// 2. Latency from a rehearsal frame leaving the simulation server to the key
//    press reaching the focused window, through the real engine, next to the
//    feed's own delivery latency (the same frame to a plain WebSocket client
//    of the same server) measured in the same run. Needs an X display: run
//    it as `tools/with-display.sh build/out/engine_effects_bench`.
//
// Usage: engine_effects_bench [events] [presses]
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "effects/rules.h"
#include "effects/runner.h"
#include "effects/webhook.h"
#include "webhook_receiver.h"

// Handed to posix_spawn, so the engine inherits this environment, including the DISPLAY it needs
// to reach the same X server.
extern char** environ;

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace fs = std::filesystem;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using vey::json;
using namespace vey::effects;

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// Sorts its own copy and picks the value at the nearest rank, without interpolation. For 300
// values, p = 0.99 gives 0.99 * 299 + 0.5 = 296.51, so index 296. The empty check also keeps
// size() - 1 from wrapping around.
double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(at, values.size() - 1)];
}

// ------------------------------------------------------------ 1. throughput

json webhook_rows(const std::string& url) {
  json rows = json::array();
  // The names "Gift 0" to "Gift 99" are the ones gift_event produces, so an event finds its name
  // in one row. Key and sound are empty to leave the webhook as the row's only action.
  for (int i = 0; i < 100; ++i) {
    rows.push_back({{"type", "NewGift"},
                    {"match", "Gift " + std::to_string(i)},
                    {"key", ""},
                    {"sound", ""},
                    {"volume", 1},
                    {"hold", 0},
                    {"webhook", {{"url", url}, {"name", "Row " + std::to_string(i)}, {"enabled", true}, {"minCoins", 0}}}});
  }
  return rows;
}

// Cycles through 500 viewers and 100 gifts: i = 730 gives viewer230 and "Gift 30". Successive
// events thus spread over all the rows.
EffectEvent gift_event(int i) {
  EffectEvent e;
  e.type = EventType::Gift;
  e.username = "viewer" + std::to_string(i % 500);
  e.nickname = e.username;
  e.gift_name = "Gift " + std::to_string(i % 100);
  e.gift_id = static_cast<std::uint64_t>(i % 100);
  e.coins = 5;
  return e;
}

void throughput(int events) {
  vey::test::WebhookReceiver receiver;
  const RuleSet rules = compile_rules(webhook_rows(receiver.url("/hook")));
  MatchState state;

  // Matching alone.
  std::size_t fired = 0;
  const auto m0 = Clock::now();
  // Runs ten times the event count, 200,000 rounds by default, to get a longer time to divide by.
  // Building the event and reading the clock are inside the measured time.
  for (int i = 0; i < events * 10; ++i) fired += match_event(rules, state, gift_event(i), Clock::now()).size();
  const double match_rate = events * 10 / std::chrono::duration<double>(Clock::now() - m0).count();

  // Matched, dispatched and delivered: each event's webhook reaches the receiver.
  std::atomic<int> logged{0};
  // Declared after the receiver and the counter, so it is destroyed before them and its callback
  // never refers to a counter that is gone.
  Runner runner({.audio_sink = "fakesink"}, [&](std::string) { ++logged; });
  const auto t0 = Clock::now();
  int sent = 0;
  for (int i = 0; i < events; ++i) {
    // Keep within the runner's webhook queue: this measures delivery, not drops.
    while (sent - static_cast<int>(receiver.calls_count()) > 200) std::this_thread::yield();
    const EffectEvent e = gift_event(i);
    for (const Firing& f : match_event(rules, state, e, Clock::now())) {
      // A firing carries only the index of its rule, so rules must stay unchanged while firings
      // are in use. The webhook can be dereferenced because webhook_rows gives one to each row.
      const Rule& rule = rules.rules[f.index];
      runner.submit({.webhook = WebhookJob{rule.webhook->url, rule.webhook->name,
                                           webhook_body(&e, "NewGift", rule.webhook->name, "Bench", false)}});
      ++sent;
    }
  }
  while (static_cast<int>(receiver.calls_count()) < sent) std::this_thread::sleep_for(std::chrono::microseconds(200));
  const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  // The fired figure belongs to the matching loop, which runs ten times as many events: with one
  // row each, 20,000 events show 200,000 fired.
  std::printf("profile of 100 webhook rows, %d gift events, one row each (%zu fired while matching alone)\n", events, fired);
  std::printf("  matching alone:                    %10.0f events/s\n", match_rate);
  std::printf("  matched, dispatched and delivered: %10.0f events/s (%d calls received by the loopback receiver)\n",
              sent / seconds, sent);
}

// ------------------------------------------------------------ 2. latency

// A rehearsal server for the engine and for a probe client: every frame goes to both.
class FeedServer {
 public:
  // Port 0 lets the system choose a free port. The acceptor is already listening when the thread
  // starts, so a client may connect as soon as the constructor returns.
  FeedServer() : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    port_ = acceptor_.local_endpoint().port();
    thread_ = std::thread([this] {
      // Takes exactly two connections, one after the other. The upgrade request is read by hand
      // because its target decides the slot: "/probe" is the probe, anything else is taken for the
      // engine.
      for (int n = 0; n < 2; ++n) {
        tcp::socket socket(io_);
        beast::error_code ec;
        acceptor_.accept(socket, ec);
        if (ec) return;
        beast::flat_buffer buffer;
        http::request<http::string_body> request;
        http::read(socket, buffer, request, ec);
        if (ec) return;
        auto ws = std::make_unique<websocket::stream<tcp::socket>>(std::move(socket));
        ws->set_option(websocket::stream_base::decorator([](websocket::response_type&) {}));
        // Finishes the handshake from the request already read; reading it again from the socket
        // would wait for bytes that were consumed.
        ws->accept(request, ec);
        if (ec) return;
        // Turns off Nagle's algorithm, so a small frame is not held back to be merged with later
        // data, which would inflate the latency.
        beast::get_lowest_layer(*ws).set_option(tcp::no_delay(true));
        ws->text(true);
        // Makes the finished stream visible to ready() and send(), which run on the caller's
        // thread.
        std::lock_guard lock(mutex_);
        (request.target() == "/probe" ? probe_ : engine_) = std::move(ws);
      }
    });
  }
  ~FeedServer() {
    beast::error_code ignored;
    acceptor_.close(ignored);
    if (thread_.joinable()) thread_.join();
  }
  std::uint16_t port() const { return port_; }
  // Must have returned true before send() is called, because send() dereferences both streams
  // without checking them.
  bool ready() {
    std::lock_guard lock(mutex_);
    return probe_ && engine_;
  }
  // Sends the frame to both, in alternating order so neither is favoured.
  void send(const std::string& frame, bool probe_first) {
    std::lock_guard lock(mutex_);
    // With an error code a failed write does not throw; the round then shows up as a missing key
    // press or arrival.
    beast::error_code ec;
    auto& first = probe_first ? probe_ : engine_;
    auto& second = probe_first ? engine_ : probe_;
    first->write(asio::buffer(frame), ec);
    second->write(asio::buffer(frame), ec);
  }

 private:
  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::unique_ptr<websocket::stream<tcp::socket>> probe_, engine_;
};

// A plain client of the feed that notes when each frame arrives.
class Probe {
 public:
  // Connects and completes the handshake before the reader thread starts, so the two never use the
  // stream at once. The server thread must be running to answer, or this blocks.
  explicit Probe(std::uint16_t port) : ws_(io_) {
    tcp::socket& socket = beast::get_lowest_layer(ws_);
    socket.connect({asio::ip::make_address("127.0.0.1"), port});
    socket.set_option(tcp::no_delay(true));
    ws_.handshake("127.0.0.1:" + std::to_string(port), "/probe");
    thread_ = std::thread([this] {
      beast::flat_buffer buffer;
      for (;;) {
        beast::error_code ec;
        ws_.read(buffer, ec);
        if (ec) return;
        // Taken before the lock and the bookkeeping, so waiting for arrival() to release the mutex
        // does not count as delivery time.
        const auto now = Clock::now();
        // read() appends to the buffer, so without this old frames would pile up in it.
        buffer.consume(buffer.size());
        std::lock_guard lock(mutex_);
        arrivals_.push_back(now);
      }
    });
  }
  ~Probe() {
    beast::error_code ignored;
    // Shut down, not closed: a close from this thread does not wake the blocked read.
    beast::get_lowest_layer(ws_).shutdown(tcp::socket::shutdown_both, ignored);
    thread_.join();
  }
  // Waits up to ten seconds for frame n, counted from zero. The 50 µs polling does not blur the
  // result, since the time returned was recorded by the reader thread.
  std::optional<Clock::time_point> arrival(std::size_t n) {
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline) {
      {
        std::lock_guard lock(mutex_);
        if (arrivals_.size() > n) return arrivals_[n];
      }
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    return std::nullopt;
  }

 private:
  asio::io_context io_;
  websocket::stream<tcp::socket> ws_;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<Clock::time_point> arrivals_;
};

// The real engine, its output drained.
class Engine {
 public:
  Engine(const fs::path& binary, const fs::path& config) {
    int in[2], out[2];
    // Close-on-exec leaves the child only the copies made on descriptors 0 and 1. If it also
    // inherited the write end of its own input pipe, it would never see end of file there.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    // argv holds pointers into these strings, so the vector must stay alive and unchanged until
    // the spawn has returned.
    std::vector<std::string> args = {binary.string(), "--server-dir", "/nonexistent", "--config-dir", config.string()};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Reports failure through a nonzero return value, and takes the path literally, without
    // searching PATH.
    if (::posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv.data(), environ) != 0) throw std::runtime_error("spawn");
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    // The child's ends are closed here by now. With out[1] still open in this process, the drain
    // thread would never get end of file.
    in_ = in[1];
    out_ = out[0];
    // Reads and discards the output, because a full pipe would block the engine in the middle of a
    // write.
    drain_ = std::thread([fd = out_] {
      char buffer[65536];
      while (::read(fd, buffer, sizeof buffer) > 0) {
      }
    });
  }
  // The order matters: closing the input gives the engine end of file, waitpid then blocks until
  // it has exited, and the drain thread ends once the output pipe has no writer. The read end is
  // closed last because that thread still uses it.
  ~Engine() {
    ::close(in_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    drain_.join();
    ::close(out_);
  }
  // Sends one JSON object per line and does not wait for a reply, since the output is only
  // drained. Ids start at 1 and go up across all Engine objects.
  void request(const std::string& operation, const json& data) {
    static int id = 0;
    const std::string line = json{{"data", data}, {"id", ++id}, {"operation", operation}, {"protocol", 1}}.dump() + "\n";
    if (::write(in_, line.data(), line.size()) < 0) throw std::runtime_error("write");
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  std::thread drain_;
};

std::optional<XEvent> next_key_press(Display* display, Clock::time_point deadline) {
  while (Clock::now() < deadline) {
    // Xlib may already hold events it has read from the socket, which poll would not report, so
    // its queue is checked first. The 5 ms limit on poll keeps the deadline checked on a quiet
    // connection, while an incoming event ends the wait at once.
    if (XPending(display) == 0) {
      pollfd fd{ConnectionNumber(display), POLLIN, 0};
      ::poll(&fd, 1, 5);
      continue;
    }
    XEvent event;
    XNextEvent(display, &event);
    if (event.type == KeyPress) return event;
  }
  return std::nullopt;
}

void latency(const fs::path& engine_binary, int presses) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::printf("key press latency: skipped (no X display; run it through tools/with-display.sh)\n");
    return;
  }
  const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 100, 100, 0, 0, 0);
  // StructureNotifyMask is needed for the MapNotify awaited below; next_key_press later skips
  // whatever is not a KeyPress.
  XSelectInput(display, window, KeyPressMask | StructureNotifyMask);
  XMapRaised(display, window);
  // Focus can be given only to a viewable window; asking before it is mapped would raise a
  // BadMatch error.
  for (XEvent e; XNextEvent(display, &e), e.type != MapNotify;) {
  }
  XSetInputFocus(display, window, RevertToParent, CurrentTime);
  // Waits until the server has processed the focus request, so the first key press cannot arrive
  // ahead of it.
  XSync(display, False);

  // A writable array, because mkdtemp replaces the XXXXXX in place.
  char pattern[] = "/tmp/engine-effects-bench-XXXXXX";
  const fs::path dir = ::mkdtemp(pattern);
  FeedServer server;
  {
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // engine starts. The server has to exist by now because its port goes into the URL.
    std::ofstream(dir / "settings.json") << json{{"ws_url", "ws://127.0.0.1:" + std::to_string(server.port())}}.dump();
    // The match must equal the gift name in the frame sent below, or no key is pressed.
    const json row{{"type", "NewGift"}, {"match", "Rose"}, {"likesEvery", ""}, {"key", "j"}, {"hold", 0}, {"sound", ""}, {"volume", 1}};
    std::ofstream(dir / "interactions.json")
        << json{{"enabled", true}, {"selected", "Bench"}, {"profiles", json::array({{{"name", "Bench"}, {"rows", json::array({row})}}})}}
               .dump();
  }
  {
    Engine engine(engine_binary, dir);
    engine.request("simulation_mode", {{"enabled", true}});
    // Declared after the engine and inside this block, so at its end the probe stops first, then
    // the engine, and the server last.
    Probe probe(server.port());
    const auto ready_by = Clock::now() + std::chrono::seconds(15);
    while (!server.ready() && Clock::now() < ready_by) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (!server.ready()) {
      std::printf("key press latency: the engine never joined the feed\n");
      return;
    }
    // The engine takes its feed as connected a moment after the handshake.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::string frame = R"({"type":"gift","user":{"username":"ana"},"gift":{"id":5655,"name":"Rose","coins":1},"repeat":1})";
    std::vector<double> keys, feed;
    int lost = 0;
    // The first 20 rounds only warm up and are not recorded. They still use up arrival numbers,
    // which is why arrival() is asked for i and not for the count of recorded rounds.
    for (int i = 0; i < presses + 20; ++i) {
      const auto sent = Clock::now();
      server.send(frame, i % 2 == 0);
      const auto press = next_key_press(display, sent + std::chrono::seconds(5));
      const auto arrived = probe.arrival(static_cast<std::size_t>(i));
      if (i < 20) continue;  // warm-up
      // A round without either time enters neither list, so keys and feed cover the same rounds.
      if (!press || !arrived) {
        ++lost;
        continue;
      }
      keys.push_back(micros(Clock::now() - sent));
      feed.push_back(micros(*arrived - sent));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // The X server's own share: a press sent by this program straight to its window.
    std::vector<double> x_alone;
    // A second connection does the sending, so the press travels through the X server to the
    // window as one from another client would.
    Display* sender = XOpenDisplay(nullptr);
    const unsigned keycode = XKeysymToKeycode(sender, XStringToKeysym("k"));
    for (int i = 0; i < presses; ++i) {
      const auto sent = Clock::now();
      XTestFakeKeyEvent(sender, keycode, True, CurrentTime);
      // The release follows at once, so the key is not left held down to repeat into later rounds.
      XTestFakeKeyEvent(sender, keycode, False, CurrentTime);
      // Requests wait in this connection's buffer until flushed, and the wait below watches the
      // other connection.
      XFlush(sender);
      if (next_key_press(display, sent + std::chrono::seconds(5))) x_alone.push_back(micros(Clock::now() - sent));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    XCloseDisplay(sender);
    const double key_median = percentile(keys, 0.5), feed_median = percentile(feed, 0.5);
    std::printf("rehearsal frame -> key press in the focused window, %zu presses (%d lost)\n", keys.size(), lost);
    std::printf("  key press:     median %8.0f µs   p99 %8.0f µs\n", key_median, percentile(keys, 0.99));
    std::printf("  feed delivery: median %8.0f µs   p99 %8.0f µs\n", feed_median, percentile(feed, 0.99));
    std::printf("  X server alone (XTest -> window, no engine): median %8.0f µs   p99 %8.0f µs\n", percentile(x_alone, 0.5),
                percentile(x_alone, 0.99));
    // A difference of medians, not the median of per-round differences: 3000 µs for the key, 200
    // for the feed and 300 for X leave 2500.
    std::printf("  the engine's own share (key press - feed - X server, medians): %.0f µs\n",
                key_median - feed_median - percentile(x_alone, 0.5));
    // Those same figures print as 3.00 ms and 15.0x. The ratio shows 0 when there is no feed
    // median to divide by.
    std::printf("  goal: median under 5 ms and at most 2x the feed's delivery: %.2f ms, %.1fx\n", key_median / 1000,
                feed_median > 0 ? key_median / feed_median : 0);
    // Asked for while the input pipe is still open; the destructor then closes it and waits for
    // the exit.
    engine.request("shutdown", json::object());
  }
  // The engine has exited at the end of the block above, so its config directory can go.
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  XCloseDisplay(display);
}

}  // namespace

int main(int argc, char** argv) {
  // Line buffering shows each result as soon as it is printed, even when the output goes to a pipe
  // or file.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const int events = argc > 1 ? std::atoi(argv[1]) : 20'000;
  const int presses = argc > 2 ? std::atoi(argv[2]) : 300;
  // Found relative to the path this program was started with: build/out/engine_effects_bench leads
  // to build/out/binaries/vey-engine.
  const fs::path engine = fs::path(argv[0]).parent_path() / "binaries" / "vey-engine";
  throughput(events);
  latency(engine, presses);
  return 0;
}
