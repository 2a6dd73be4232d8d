// Engine link speed, measured by hand (never part of ctest):
//   - request round trip through the link to the real engine program
//     (median and 99th percentile reported as counters);
//   - reading and validating 1 MiB snapshot frames from a pipe, next to the
//     raw throughput of the same pipe read the same way.
// Run: build-link/out/engine_link_bench [--benchmark_filter=…]
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "engine/engine_link.h"
#include "fake_host.h"
#include "ipc/engine_message.h"
#include "ipc/frames.h"
#include "platform/process.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Keeps a time for each request, because the median and 99th percentile need the individual
// samples and not just a total.
void round_trip(benchmark::State& state, const char* operation) {
  if (!fs::is_regular_file(VEY_ENGINE_PATH)) {
    state.SkipWithError("vey-engine is not built");
    return;
  }
  // The process id keeps the profiles of two simultaneous runs apart.
  const fs::path profile = fs::temp_directory_path() / ("brindle-bench-" + std::to_string(::getpid()));
  brindle::testing::FakeHost host;
  brindle::engine::EngineLinkOptions options;
  // The callback refers to profile by reference, so profile has to outlive the link that uses
  // these options.
  options.command_line = [&](const brindle::Engine&) {
    return std::vector<std::string>{VEY_ENGINE_PATH, "--server-dir", profile.string(), "--config-dir",
                                    profile.string()};
  };
  {
    // The enclosing block ends the link's life before the profile folder is removed. The first
    // request is sent outside the timed loop, so engine start-up does not count as a round trip.
    brindle::engine::EngineLink link(std::make_shared<brindle::Engine>(std::nullopt), host, options);
    (void)link.request(operation, json::object());  // starts the engine
    std::vector<double> micros;
    for (auto _ : state) {
      const auto start = std::chrono::steady_clock::now();
      auto reply = link.request(operation, json::object());
      micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
      benchmark::DoNotOptimize(reply);
    }
    std::sort(micros.begin(), micros.end());
    // With no samples, size() - 1 would wrap around and the lookups would read outside the vector.
    if (!micros.empty()) {
      state.counters["median_us"] = micros[micros.size() / 2];
      // Indexes into the sorted samples: 20000 samples give 10000 for the median and 19800 for the
      // 99th percentile.
      state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
    }
  }
  fs::remove_all(profile);
}

// An unknown operation: the engine's dispatch and the link, nothing else.
void BM_RoundTripUnknownOperation(benchmark::State& state) { round_trip(state, "ping"); }
// A real, small operation: the engine's whole state as a snapshot.
void BM_RoundTripSnapshot(benchmark::State& state) { round_trip(state, "snapshot"); }
// The fixed counts also set how many samples the percentiles rest on: 20000 here and 5000 for the
// larger snapshot reply.
BENCHMARK(BM_RoundTripUnknownOperation)->Iterations(20000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RoundTripSnapshot)->Iterations(5000)->Unit(benchmark::kMicrosecond);

// A snapshot event of about 1 MiB, most of it session log as a real one.
std::string snapshot_frame() {
  json logs = json::array();
  json rows = json::array();
  for (int i = 0; i < 200; ++i)
    rows.push_back({{"id", "row-" + std::to_string(i)}, {"trigger", {{"kind", "gift"}, {"gift_id", 5655 + i}}},
                    {"actions", {{{"kind", "sound"}, {"volume", 80}, {"file", "applause.mp3"}}}}, {"enabled", true}});
  json snapshot = {
      {"generation", 42}, {"busy", false}, {"session_active", true},
      {"settings", {{"username", "brindle"}, {"ws_url", "ws://127.0.0.1:8080"}, {"api_url", "https://points.example"},
                    {"node_bin", ""}, {"use_api", true}, {"start_node", false}, {"auto_connect", true}}},
      {"states", {{"tiktok", {{"text", "Connecté"}, {"status", "connected"}}},
                  {"websocket", {{"text", "Connecté"}, {"status", "connected"}}},
                  {"api", {{"text", "OK"}, {"status", "connected"}}}}},
      {"metrics", {{"events", 12345}, {"likes", 99999}, {"comments", 2345}, {"gifts", 345}, {"follows", 45}, {"joins", 5678}, {"shares", 12}}},
      {"interactions", {{"rows", rows}, {"profiles", {"Par défaut", "Soirée jeux"}}, {"selected", "Par défaut"}}},
      {"auth", {{"message", ""}, {"status", "connected"}, {"api_url", "https://points.example"},
                {"account", {{"username", "brindle"}, {"display_name", "Brindle Studio"}}}}},
      {"auto_connect", {{"status", "idle"}, {"text", ""}, {"paused", false}}},
      {"simulation_mode", false},
  };
  json message = {{"protocol", 1}, {"kind", "snapshot"}, {"data", snapshot}};
  // The size is kept as a running total, since dumping the whole message after each entry would
  // make the work grow with the square of the log.
  std::size_t size = message.dump().size();
  // Stops at 1048376 bytes or just above. An entry takes roughly 130 bytes, so the 200 byte margin
  // absorbs the last one, the logs key and the newline, and the frame stays below 1 MiB.
  for (int i = 0; size < (1u << 20) - 200; ++i) {
    json entry = {{"id", i}, {"time", "21:04:17"},
                  {"text", "🎁 viewer_" + std::to_string(i) + " a envoyé Rose ×5 — merci beaucoup pour le soutien pendant le live !"}};
    // The extra byte stands for the comma between entries.
    size += entry.dump().size() + 1;
    // The first access creates logs as null, and push_back turns a null value into an array.
    message["data"]["logs"].push_back(std::move(entry));
  }
  return message.dump() + "\n";
}

// Writes `frame` `count` times into a pipe from a thread of its own.
struct FramePipe {
  int read_fd = -1;
  std::thread writer;
  FramePipe(const std::string& frame, std::size_t count) {
    int fds[2];
    // Close-on-exec keeps the ends out of programs started later; an inherited write end would
    // hold back the end of the stream.
    if (::pipe2(fds, O_CLOEXEC) != 0) std::abort();
    read_fd = fds[0];
    // The thread borrows the frame by reference, so the string must outlive this object; both
    // benchmarks declare it first. Closing the write end after the last frame lets the reader see
    // the end of the stream.
    writer = std::thread([fd = fds[1], &frame, count] {
      for (std::size_t i = 0; i < count; ++i)
        if (!brindle::platform::write_all(fd, frame)) break;
      ::close(fd);
    });
  }
  ~FramePipe() {
    ::close(read_fd);
    // The read end is closed before the join because a reader that stops early can leave the
    // writer blocked on a full pipe, and joining first would then wait forever.
    writer.join();
  }
};

void BM_SnapshotReadAndValidate(benchmark::State& state) {
  const std::string frame = snapshot_frame();
  // One frame is written for each planned iteration, so the 300 iterations below consume exactly
  // what the writer sends.
  FramePipe pipe(frame, state.max_iterations);
  brindle::ipc::FrameReader reader(brindle::ipc::fd_reader(pipe.read_fd));
  for (auto _ : state) {
    auto got = reader.read_frame();
    // The outer test catches a failed read, the inner one a read that brought no frame.
    if (!got || !*got) {
      state.SkipWithError("pipe ended early");
      break;
    }
    auto message = brindle::ipc::parse_engine_message(**got);
    // Any other alternative means the snapshot was not accepted, and the timing would then
    // describe a refusal instead of a full validation.
    if (!std::holds_alternative<brindle::ipc::EngineEvent>(message)) {
      state.SkipWithError("snapshot refused");
      break;
    }
    benchmark::DoNotOptimize(message);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frame.size()));
}
// Wall-clock time is used because the loop also waits for the writer thread, whose processor time
// is not charged to this one.
BENCHMARK(BM_SnapshotReadAndValidate)->Iterations(300)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RawPipeRead(benchmark::State& state) {
  const std::string frame = snapshot_frame();
  FramePipe pipe(frame, state.max_iterations);
  char buffer[brindle::ipc::FRAME_READ_BUFFER];
  std::size_t left = 0;
  for (auto _ : state) {
    left += frame.size();
    while (left > 0) {
      // Asking for no more than what is left keeps a read from taking the start of the next frame:
      // with 100 bytes to go, at most 100 are requested. Each iteration thus covers one frame,
      // like the validating benchmark.
      auto got = brindle::platform::read_some(pipe.read_fd, buffer, std::min(sizeof buffer, left));
      if (!got || *got == 0) break;
      left -= *got;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frame.size()));
}
BENCHMARK(BM_RawPipeRead)->Iterations(300)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
