// Points server benchmark (prints figures; never a test).
//
//   points_server_bench [soak credits, default 100000]
//   points_server_bench live [minutes, default 20]
//
// 1. SQLite's own rate of durable one-row transactions (WAL, synchronous
//    FULL, one connection) on this disk: the ceiling for a store that
//    commits every credit before answering.
// 2. Credits per second through the real server over TLS keep-alive with 8
//    concurrent clients, and the same credits sent again (the duplicate
//    check answering from the store).
// 3. A soak of many credits, checked by summing every balance.
//
// "live": a live at full speed for the given minutes (engines posting
// batches of interactions without pause, the viewer tools searching and
// crediting), printing every 30 s the size of the write-ahead log and of
// the database and the server's resident memory. The log must stay bounded
// (goal: under 64 MB) while writes never stop.
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/points_client.h"
#include "support/server_process.h"
#include "support/test_certificate.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using points::testing::Client;
using points::testing::json;

namespace {

// run_credits starts this many threads and expected_added multiplies by it, so both stay in step
// when it changes.
constexpr int kClients = 8;
// The key is registered with add-streamer before a server starts, and then goes with each request.
const std::string kKey(48, 'b');

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Works on a database file of its own next to the server's data folder. With synchronous FULL each
// commit waits for the log to reach the disk, so the figure is mostly the cost of that wait. The
// clock starts after the table is made.
double sqlite_durable_rate(const fs::path& dir, int count) {
  sqlite3* db = nullptr;
  sqlite3_open((dir / "baseline.db").c_str(), &db);
  sqlite3_exec(db,
               "PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL;"
               "CREATE TABLE t(id INTEGER PRIMARY KEY, v INTEGER NOT NULL); INSERT INTO t VALUES(1, 0);",
               nullptr, nullptr, nullptr);
  const auto start = Clock::now();
  for (int i = 0; i < count; ++i) {
    // The same row is updated each time, so the table does not grow and later transactions cost no
    // more than early ones.
    sqlite3_exec(db, "BEGIN IMMEDIATE; UPDATE t SET v = v + 1 WHERE id = 1; COMMIT;", nullptr, nullptr, nullptr);
  }
  const double rate = count / seconds_since(start);
  sqlite3_close(db);
  return rate;
}

// Sends `per_client` credits from each of the clients; returns credits per second.
double run_credits(unsigned short port, const std::string& ca, const std::vector<std::string>& ids,
                   const std::string& prefix, int per_client, std::atomic<int>& failures) {
  // Each thread keeps one client for all its credits, so the rate includes one connection set-up
  // per thread at most by design of the loop, and otherwise plain requests. The returned figure
  // counts requests sent, refused ones included; failures tells how many went wrong.
  std::vector<std::thread> threads;
  const auto start = Clock::now();
  for (int c = 0; c < kClients; ++c) {
    // c is captured by value because the loop changes it while the threads run; the rest is shared
    // by reference and outlives them, thanks to the joins below.
    threads.emplace_back([&, c] {
      Client client("127.0.0.1", port, ca);
      for (int i = 0; i < per_client; ++i) {
        // The id depends only on prefix, client and index, as in "op-bench-3-17". A second call
        // with the same prefix therefore repeats the same operations, and a new prefix makes new
        // ones. Credits go round the accounts in turn, so ids must not be empty: its size is the
        // divisor.
        const json body{{"operation_id", prefix + "-" + std::to_string(c) + "-" + std::to_string(i)},
                        {"account_id", ids[static_cast<std::size_t>(i) % ids.size()]},
                        {"amount", std::to_string(1 + i % 7)}};
        try {
          if (client.request("POST", "/v1/streamers/bench/credits", kKey, body).status != 200) ++failures;
        } catch (const std::exception&) {
          // Caught here because an exception that leaves a thread's function ends the program.
          ++failures;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  return kClients * per_client / seconds_since(start);
}

// A connection of its own each time: one left idle through a long round is
// closed by the server's idle limit.
std::int64_t total_points(unsigned short port, const std::string& ca) {
  Client client("127.0.0.1", port, ca);
  const auto r = client.request("GET", "/v1/streamers/bench/accounts?prefix=", kKey);
  std::int64_t sum = 0;
  for (const json& a : r.body["accounts"]) {
    if (a["viewer_username"] == "maxime.live") continue;  // near the limit: left out of the credits
    // Balances travel as decimal text in the JSON, hence the conversion.
    sum += std::stoll(a["counters"]["points_balance"].get<std::string>());
  }
  return sum;
}

// Repeats the amounts of run_credits, 1 to 7 in turn, so the two formulas must change together.
// For 500 credits per client: 71 full rounds of 28 make 1988, the last three add 1 + 2 + 3, giving
// 1994, and 8 clients make 15,952.
std::int64_t expected_added(int per_client) {
  std::int64_t sum = 0;
  for (int i = 0; i < per_client; ++i) sum += 1 + i % 7;
  return sum * kClients;
}

std::uintmax_t file_size_or_zero(const fs::path& file) {
  std::error_code ec;
  const auto size = fs::file_size(file, ec);
  // A missing file counts as 0, which is normal for a log not yet created. On an error file_size
  // returns the largest possible value, so it must not be passed on.
  return ec ? 0 : size;
}

// The resident memory of a process, in KiB (0 when it cannot be read).
long resident_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // Skips the six characters of "VmRSS:"; atol then passes over the blanks and stops at the
    // unit, so "VmRSS:   5120 kB" gives 5120.
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

double mib(std::uintmax_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

// Runs engine and tool threads against one server while this thread only measures and prints.
// Returns the exit code: 0 when the log stayed under the goal and no request failed, else 1.
int run_live(const fs::path& dir, const std::string& data, const std::string& ca, double minutes) {
  constexpr int kEngines = 4, kTools = 2, kBatch = 50, kViewers = 3'000;
  points::testing::ServerProcess server({"--data-dir", data, "--listen", "127.0.0.1:0", "--cert",
                                         (dir / "cert.pem").string(), "--key", (dir / "key.pem").string()});
  // SQLite names the write-ahead log after the database, with "-wal" added.
  const fs::path wal = fs::path(data) / "points.db-wal", db = fs::path(data) / "points.db";
  std::atomic<bool> running{true};
  std::atomic<long> batches{0}, tool_requests{0}, failures{0};
  std::vector<std::thread> threads;
  for (int e = 0; e < kEngines; ++e) {
    threads.emplace_back([&, e] {
      Client client("127.0.0.1", server.port(), ca);
      // Every engine is a source of its own, and the process id keeps the name different from one
      // run to the next. seq starts at 1 for each source and rises with each event.
      const std::string source = "engine-bench-" + std::to_string(e) + "-" + std::to_string(::getpid());
      static const char* kKinds[] = {"like", "comment", "gift", "like", "join", "like"};
      // The engines start at different points of the same pattern, 7919 steps apart, so they do
      // not post identical events side by side.
      std::uint64_t seq = 0, n = static_cast<std::uint64_t>(e) * 7919;
      while (running) {
        json events = json::array();
        for (int i = 0; i < kBatch; ++i, ++n) {
          // The multiplier scatters neighbouring values of n over the viewers: 0 gives viewer_0
          // and 1 gives viewer_2761. It shares no factor with 3,000, so 3,000 values in a row
          // reach each viewer once.
          const std::uint64_t who = (n * 2654435761u) % kViewers;
          const std::string kind = kKinds[n % 6];
          json event{{"seq", std::to_string(++seq)}, {"kind", kind}, {"viewer_username", "viewer_" + std::to_string(who)},
                     {"tiktok_user_id", std::to_string(7'100'000'000'000'000'000ull + who)}};
          // Only likes and gifts carry an amount: 1 to 15 likes, or 1 to 5 coins.
          if (kind == "like") event["count"] = std::to_string(1 + n % 15);
          if (kind == "gift") event["coins"] = std::to_string(1 + n % 5);
          events.push_back(std::move(event));
        }
        try {
          const auto r = client.request("POST", "/v1/streamers/bench/events", kKey,
                                        json{{"source", source}, {"events", std::move(events)}});
          if (r.status == 200) ++batches; else ++failures;
        } catch (const std::exception&) {
          ++failures;
          // The exchange may have broken off half way, so its connection is not used for the next
          // batch. seq has already moved on: a failed batch is not sent again.
          client.disconnect();
        }
      }
    });
  }
  for (int t = 0; t < kTools; ++t) {
    threads.emplace_back([&, t] {
      Client client("127.0.0.1", server.port(), ca);
      std::uint64_t n = 0;
      while (running) {
        try {
          const auto found = client.request("GET", "/v1/streamers/bench/accounts?prefix=viewer_" + std::to_string(n % 10), kKey);
          if (found.status != 200) ++failures;
          // Every tenth pass also credits the first account found. Early on the search may find
          // nobody, as the engines have yet to post those viewers. The thread and pass numbers in
          // the id keep each credit a new operation.
          if (n % 10 == 0 && found.status == 200 && !found.body["accounts"].empty()) {
            const json body{{"operation_id", "op-live-" + std::to_string(t) + "-" + std::to_string(n)},
                            {"account_id", found.body["accounts"][0]["id"]},
                            {"amount", "1"}};
            if (client.request("POST", "/v1/streamers/bench/credits", kKey, body).status != 200) ++failures;
          }
          ++tool_requests;
        } catch (const std::exception&) {
          ++failures;
          client.disconnect();
        }
        ++n;
      }
    });
  }
  const auto start = Clock::now();
  const long first_rss = resident_kib(server.pid());
  std::uintmax_t peak_wal = 0;
  long peak_rss = first_rss;
  std::printf("live for %.1f min: %d engines posting %d interactions a batch, %d tool clients\n", minutes, kEngines,
              kBatch, kTools);
  std::printf("%8s %10s %12s %12s %12s %12s\n", "minutes", "batches/s", "log MiB", "peak log", "database MiB",
              "memory MiB");
  long last_batches = 0;
  auto last = start;
  while (seconds_since(start) < minutes * 60) {
    // The last row is cut short at the end time: 1.2 minutes give rows at about 30, 60 and 72
    // seconds.
    const auto until = std::min(Clock::now() + std::chrono::seconds(30),
                                start + std::chrono::milliseconds(static_cast<long>(minutes * 60'000)));
    while (Clock::now() < until) {
      // Sampled every 100 ms, since the log can grow and shrink again between two rows. Memory is
      // read once per row, so its peak is the highest of those readings.
      peak_wal = std::max(peak_wal, file_size_or_zero(wal));
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const long rss = resident_kib(server.pid());
    peak_rss = std::max(peak_rss, rss);
    const long done = batches.load();
    // The rate covers only the time since the previous row, not the whole run.
    std::printf("%8.1f %10.0f %12.1f %12.1f %12.1f %12.1f\n", seconds_since(start) / 60,
                (done - last_batches) / seconds_since(last), mib(file_size_or_zero(wal)), mib(peak_wal),
                mib(file_size_or_zero(db)), rss / 1024.0);
    last_batches = done;
    last = Clock::now();
  }
  // Workers look at the flag between requests, so the joins wait for the ones under way. The
  // totals below are read after that and no longer change.
  running = false;
  for (auto& t : threads) t.join();
  const long end_rss = resident_kib(server.pid());
  std::printf("batches: %ld (%ld interactions), tool requests: %ld, failed requests: %ld\n", batches.load(),
              batches.load() * kBatch, tool_requests.load(), failures.load());
  std::printf("write-ahead log: peak %.1f MiB, now %.1f MiB (goal: under 64 MB)\n", mib(peak_wal),
              mib(file_size_or_zero(wal)));
  std::printf("server memory: %.1f MiB at the start, %.1f MiB peak, %.1f MiB at the end\n", first_rss / 1024.0,
              peak_rss / 1024.0, end_rss / 1024.0);
  // The limit is in decimal bytes: 64,000,000 is about 61.0 in the MiB printed above.
  return peak_wal < 64'000'000 && failures.load() == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // Line buffering shows each row at once even when the output goes to a file or a pipe.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (argc > 1 && std::string(argv[1]) == "live") {
    const double minutes = argc > 2 ? std::atof(argv[2]) : 20.0;
    const fs::path dir = fs::temp_directory_path() / ("points-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const auto certificate = overlay_server::testing::make_test_certificate("points.test");
    std::ofstream(dir / "cert.pem") << certificate.cert_pem;
    std::ofstream(dir / "key.pem") << certificate.key_pem;
    const std::string data = (dir / "data").string();
    points::testing::run_tool({"add-streamer", "--data-dir", data, "--streamer", "bench", "--key", kKey});
    // A zero, negative or unreadable number of minutes falls back to 20; atof gives 0 for text
    // that is no number.
    const int code = run_live(dir, data, certificate.cert_pem, minutes > 0 ? minutes : 20.0);
    // run_live has returned, so its server object is gone before its files are.
    fs::remove_all(dir);
    return code;
  }
  // At least one credit per client, also when the argument is no number and atoi gives 0.
  const int soak = argc > 1 ? std::max(kClients, std::atoi(argv[1])) : 100'000;
  const fs::path dir = fs::temp_directory_path() / ("points-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const auto certificate = overlay_server::testing::make_test_certificate("points.test");
  std::ofstream(dir / "cert.pem") << certificate.cert_pem;
  std::ofstream(dir / "key.pem") << certificate.key_pem;
  const std::string data = (dir / "data").string();
  points::testing::run_tool({"add-streamer", "--data-dir", data, "--streamer", "bench", "--key", kKey});
  // Five accounts; the big one is left out of the sums (its balance is near the limit).
  points::testing::run_tool({"seed-test-data", "--data-dir", data, "--streamer", "bench"});

  // Measured before the server starts, so that the two do not compete for the disk.
  const double baseline = sqlite_durable_rate(dir, 1'000);
  std::printf("SQLite durable one-row transactions (1 connection): %.0f /s\n", baseline);

  int exit_code = 0;
  {
    // The server lives in this inner block, so it is destroyed before the folder is removed below.
    points::testing::ServerProcess server({"--data-dir", data, "--listen", "127.0.0.1:0", "--cert",
                                           (dir / "cert.pem").string(), "--key", (dir / "key.pem").string()});
    Client client("127.0.0.1", server.port(), certificate.cert_pem);
    std::vector<std::string> ids;
    const auto listing = client.request("GET", "/v1/streamers/bench/accounts?prefix=", kKey);
    if (listing.status != 200) std::fprintf(stderr, "listing: %d %s\n", listing.status, listing.body.dump().c_str());
    for (const json& a : listing.body["accounts"]) {
      // total_points leaves out the same account, so the sums cover exactly the accounts credited
      // here.
      if (a["viewer_username"] != "maxime.live") ids.push_back(a["id"]);
    }
    std::atomic<int> failures{0};
    const int per_client = 500;
    const std::int64_t before = total_points(server.port(), certificate.cert_pem);
    const double credits = run_credits(server.port(), certificate.cert_pem, ids, "op-bench", per_client, failures);
    // The same prefix again, so the server should recognise each operation. The check below
    // expects the sum of one round only: a duplicate that was credited would make it WRONG.
    const double duplicates = run_credits(server.port(), certificate.cert_pem, ids, "op-bench", per_client, failures);
    std::printf("credits, %d clients over TLS: %.0f /s (%.2f of SQLite's rate; goal >= 0.50)\n", kClients, credits,
                credits / baseline);
    std::printf("the same credits again (duplicate check): %.0f /s\n", duplicates);
    const bool exact = total_points(server.port(), certificate.cert_pem) - before == expected_added(per_client);
    std::printf("balances after both rounds: %s\n", exact ? "exact" : "WRONG");

    const std::int64_t soak_before = total_points(server.port(), certificate.cert_pem);
    // Rounded down to a multiple of the clients: asking for 100 sends 12 each, 96 in all. The line
    // printed below and the expected sum both use the rounded figure.
    const int soak_per_client = soak / kClients;
    const auto start = Clock::now();
    run_credits(server.port(), certificate.cert_pem, ids, "op-soak", soak_per_client, failures);
    const double took = seconds_since(start);
    const bool soak_exact = total_points(server.port(), certificate.cert_pem) - soak_before == expected_added(soak_per_client);
    std::printf("soak: %d credits in %.1f s (%.0f /s), sum of balances %s, %d failed requests\n",
                soak_per_client * kClients, took, soak_per_client * kClients / took, soak_exact ? "exact" : "WRONG",
                failures.load());
    // failures runs on through all three rounds. The goal for the rate is only printed and does
    // not affect the exit code.
    if (!exact || !soak_exact || failures.load() != 0) exit_code = 1;
  }
  fs::remove_all(dir);
  return exit_code;
}
