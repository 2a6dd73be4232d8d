// Points server benchmark (prints figures; never a test).
//
//   points_server_bench [soak credits, default 100000]
//
// 1. SQLite's own rate of durable one-row transactions (WAL, synchronous
//    FULL, one connection) on this disk: the ceiling for a store that
//    commits every credit before answering.
// 2. Credits per second through the real server over TLS keep-alive with 8
//    concurrent clients, and the same credits sent again (the duplicate
//    check answering from the store).
// 3. A soak of many credits, checked by summing every balance.
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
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

constexpr int kClients = 8;
const std::string kKey(48, 'b');

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double sqlite_durable_rate(const fs::path& dir, int count) {
  sqlite3* db = nullptr;
  sqlite3_open((dir / "baseline.db").c_str(), &db);
  sqlite3_exec(db,
               "PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL;"
               "CREATE TABLE t(id INTEGER PRIMARY KEY, v INTEGER NOT NULL); INSERT INTO t VALUES(1, 0);",
               nullptr, nullptr, nullptr);
  const auto start = Clock::now();
  for (int i = 0; i < count; ++i) {
    sqlite3_exec(db, "BEGIN IMMEDIATE; UPDATE t SET v = v + 1 WHERE id = 1; COMMIT;", nullptr, nullptr, nullptr);
  }
  const double rate = count / seconds_since(start);
  sqlite3_close(db);
  return rate;
}

// Sends `per_client` credits from each of the clients; returns credits per second.
double run_credits(unsigned short port, const std::string& ca, const std::vector<std::string>& ids,
                   const std::string& prefix, int per_client, std::atomic<int>& failures) {
  std::vector<std::thread> threads;
  const auto start = Clock::now();
  for (int c = 0; c < kClients; ++c) {
    threads.emplace_back([&, c] {
      Client client("127.0.0.1", port, ca);
      for (int i = 0; i < per_client; ++i) {
        const json body{{"operation_id", prefix + "-" + std::to_string(c) + "-" + std::to_string(i)},
                        {"account_id", ids[static_cast<std::size_t>(i) % ids.size()]},
                        {"amount", std::to_string(1 + i % 7)}};
        try {
          if (client.request("POST", "/v1/streamers/bench/credits", kKey, body).status != 200) ++failures;
        } catch (const std::exception&) {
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
    sum += std::stoll(a["counters"]["points_balance"].get<std::string>());
  }
  return sum;
}

std::int64_t expected_added(int per_client) {
  std::int64_t sum = 0;
  for (int i = 0; i < per_client; ++i) sum += 1 + i % 7;
  return sum * kClients;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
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

  const double baseline = sqlite_durable_rate(dir, 1'000);
  std::printf("SQLite durable one-row transactions (1 connection): %.0f /s\n", baseline);

  int exit_code = 0;
  {
    points::testing::ServerProcess server({"--data-dir", data, "--listen", "127.0.0.1:0", "--cert",
                                           (dir / "cert.pem").string(), "--key", (dir / "key.pem").string()});
    Client client("127.0.0.1", server.port(), certificate.cert_pem);
    std::vector<std::string> ids;
    const auto listing = client.request("GET", "/v1/streamers/bench/accounts?prefix=", kKey);
    if (listing.status != 200) std::fprintf(stderr, "listing: %d %s\n", listing.status, listing.body.dump().c_str());
    for (const json& a : listing.body["accounts"]) {
      if (a["viewer_username"] != "maxime.live") ids.push_back(a["id"]);
    }
    std::atomic<int> failures{0};
    const int per_client = 500;
    const std::int64_t before = total_points(server.port(), certificate.cert_pem);
    const double credits = run_credits(server.port(), certificate.cert_pem, ids, "op-bench", per_client, failures);
    const double duplicates = run_credits(server.port(), certificate.cert_pem, ids, "op-bench", per_client, failures);
    std::printf("credits, %d clients over TLS: %.0f /s (%.2f of SQLite's rate; goal >= 0.50)\n", kClients, credits,
                credits / baseline);
    std::printf("the same credits again (duplicate check): %.0f /s\n", duplicates);
    const bool exact = total_points(server.port(), certificate.cert_pem) - before == expected_added(per_client);
    std::printf("balances after both rounds: %s\n", exact ? "exact" : "WRONG");

    const std::int64_t soak_before = total_points(server.port(), certificate.cert_pem);
    const int soak_per_client = soak / kClients;
    const auto start = Clock::now();
    run_credits(server.port(), certificate.cert_pem, ids, "op-soak", soak_per_client, failures);
    const double took = seconds_since(start);
    const bool soak_exact = total_points(server.port(), certificate.cert_pem) - soak_before == expected_added(soak_per_client);
    std::printf("soak: %d credits in %.1f s (%.0f /s), sum of balances %s, %d failed requests\n",
                soak_per_client * kClients, took, soak_per_client * kClients / took, soak_exact ? "exact" : "WRONG",
                failures.load());
    if (!exact || !soak_exact || failures.load() != 0) exit_code = 1;
  }
  fs::remove_all(dir);
  return exit_code;
}
