// resources/server: the simulation server the studio starts for rehearsals.
//
//   server --simulation [--simulation-fixture]
//
// Requests arrive as JSON lines on standard input; "state" and "reply" lines
// leave on standard output, and nothing else does. The program ends when its
// standard input ends. VEY_RELAY_PROFILE_DIR is not read: nothing is kept
// between runs.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <expected>
#include <optional>
#include <random>
#include <semaphore>
#include <string>
#include <string_view>
#include <thread>

#include "feed_server.h"
#include "generator.h"
#include "line_reader.h"
#include "session.h"
#include "stdout_writer.h"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kTick = 100ms;
// Lines read from the studio and not yet handled.
constexpr std::ptrdiff_t kWaitingLines = 16;
// A fixture run always plays from the same seed, so it names the same
// viewers and sends the same gifts every time.
constexpr std::uint32_t kFixtureSeed = 20240611;

struct Options {
  bool fixture = false;
};

// The options, or the sentence that tells what is wrong with them.
std::expected<Options, std::string> parse_options(int argc, char** argv) {
  bool simulation = false;
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--simulation") {
      simulation = true;
    } else if (arg == "--simulation-fixture") {
      options.fixture = true;
    } else {
      return std::unexpected("unknown option " + std::string(arg) + "; usage: server --simulation [--simulation-fixture]");
    }
  }
  if (!simulation) return std::unexpected(std::string("usage: server --simulation [--simulation-fixture]"));
  return options;
}

// Drives the session's clock at a steady 10 Hz while it is active and not at
// all while it is idle. In a fixture run every tick counts as exactly one
// tick period, so counts depend on the number of ticks, never on how late
// the machine ran them.
class Ticker {
 public:
  Ticker(asio::io_context& io, simserver::Session& session, const simserver::FdLineOutput& out, bool fixture)
      : io_(io), timer_(io), session_(session), out_(out), fixture_(fixture) {}

  void sync() {
    if (session_.active() && !running_) {
      running_ = true;
      last_ = Clock::now();
      timer_.expires_at(last_ + kTick);
      wait();
    } else if (!session_.active() && running_) {
      running_ = false;
      timer_.cancel();
    }
  }

 private:
  void wait() {
    timer_.async_wait([this](boost::system::error_code ec) {
      if (ec || !running_) return;
      const auto now = Clock::now();
      auto elapsed = fixture_ ? kTick : std::chrono::duration_cast<std::chrono::milliseconds>(now - last_);
      // After a suspend or a long stall, play at most one second at once.
      elapsed = std::clamp(elapsed, 0ms, std::chrono::milliseconds(1000));
      last_ = now;
      session_.tick(elapsed);
      if (!out_.healthy()) return io_.stop();
      auto next = timer_.expiry() + kTick;
      if (next < now) next = now + kTick;
      timer_.expires_at(next);
      wait();
    });
  }

  asio::io_context& io_;
  asio::steady_timer timer_;
  simserver::Session& session_;
  const simserver::FdLineOutput& out_;
  bool fixture_;
  bool running_ = false;
  Clock::time_point last_;
};

int serve(const Options& options);

}  // namespace

int main(int argc, char** argv) {
  const auto options = parse_options(argc, argv);
  if (!options) {
    std::fprintf(stderr, "server: %s\n", options.error().c_str());
    return 2;
  }
  // A closed pipe or socket must end a write with an error, not the program.
  std::signal(SIGPIPE, SIG_IGN);
  // What the start meets that it cannot work around (no thread to read the
  // studio's lines with) ends the run with one sentence, never an abort.
  try {
    return serve(*options);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "server: cannot run the simulation: %s\n", error.what());
    return 1;
  }
}

namespace {

int serve(const Options& options) {

  asio::io_context io;
  simserver::FdLineOutput out(STDOUT_FILENO);
  simserver::FeedServer feed(io);
  simserver::EventGenerator generator(options.fixture ? kFixtureSeed : std::random_device{}());
  simserver::Session session(feed, out, generator);
  Ticker ticker(io, session, out, options.fixture);
  auto work = asio::make_work_guard(io);

  // At most kWaitingLines lines wait for the io thread at a time. When the
  // studio stops reading our output, the io thread blocks on its next write,
  // the reader then blocks here and stops reading, and the studio's writes to
  // us block in turn: its lines wait in the pipe, not in our memory.
  std::counting_semaphore<kWaitingLines> free_slots(kWaitingLines);
  std::atomic<bool> input_ended = false;
  std::thread reader([&] {
    simserver::read_lines(STDIN_FILENO, [&](std::string&& line) {
      free_slots.acquire();
      asio::post(io, [&, line = std::move(line)] {
        free_slots.release();
        session.handle_line(line);
        ticker.sync();
        if (!out.healthy()) io.stop();
      });
    });
    input_ended = true;
    asio::post(io, [&] {
      session.shutdown();
      io.stop();
    });
  });

  io.run();
  if (!input_ended) {
    // The studio stopped reading our output; its end of our input will
    // follow, but there is nobody left to serve.
    reader.detach();
    std::_Exit(0);
  }
  reader.join();
  return 0;
}

}  // namespace
