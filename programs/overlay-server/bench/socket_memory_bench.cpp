// Memory the hosted overlay server spends per open page socket: the server's
// resident memory with no page open (the floor), then after each step of
// open card feeds (TLS WebSockets with valid credentials, from many loopback
// addresses, as many broadcasting tools would hold them). Prints the figures
// and what a number of sockets would cost at the measured rate; proves
// nothing and never fails on a figure.
//
//   socket_memory_bench [--sockets 2000] [--steps 4]
//
// Each client socket costs this process a few descriptors too: the count is
// bounded by the descriptors this process may hold.
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/test_server.h"

namespace {

using overlay_server::testing::Endpoint;
using overlay_server::testing::TestServer;
using overlay_server::testing::WsClient;

long resident_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  int sockets = 2000;
  int steps = 4;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--sockets") sockets = std::atoi(argv[i + 1]);
    if (flag == "--steps") steps = std::atoi(argv[i + 1]);
  }
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0) {
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
  }
  TestServer server({{"--max-connections", std::to_string(sockets + 64), "--max-connections-per-address", "64"}, {}});
  if (!server.started()) {
    std::fprintf(stderr, "the server did not start\n");
    return 1;
  }
  const std::string token = overlay_server::testing::token_for('b');
  server.issue("bench_user", "cards", token);
  const std::string target = "/ws?" + TestServer::credentials("bench_user", token);

  const long floor = resident_kib(server.pid());
  std::printf("server resident memory with no page open: %ld KiB\n", floor);
  std::vector<std::unique_ptr<WsClient>> pages;
  const int per_step = std::max(1, sockets / std::max(1, steps));
  int failed = 0;
  while (static_cast<int>(pages.size()) < sockets) {
    for (int i = 0; i < per_step && static_cast<int>(pages.size()) < sockets; ++i) {
      const int n = static_cast<int>(pages.size()) + failed;
      // 60 sockets per loopback address, under the per-address cap.
      const Endpoint from = server.endpoint().from("127.20." + std::to_string(n / 60 / 250) + "." +
                                                   std::to_string(n / 60 % 250 + 1));
      auto page = std::make_unique<WsClient>(from);
      if (!page->connect(target) || page->next().kind != overlay_server::testing::WsEvent::Kind::message) {
        ++failed;
        if (failed > sockets) break;
        continue;
      }
      pages.push_back(std::move(page));
    }
    const long now = resident_kib(server.pid());
    const double per_socket = pages.empty() ? 0.0 : static_cast<double>(now - floor) / static_cast<double>(pages.size());
    std::printf("%6zu open page sockets: %ld KiB resident, %.1f KiB per socket over the floor\n", pages.size(), now,
                per_socket);
    if (failed > sockets) break;
  }
  const double per_socket =
      pages.empty() ? 0.0 : static_cast<double>(resident_kib(server.pid()) - floor) / static_cast<double>(pages.size());
  std::printf("refused or failed: %d\n", failed);
  std::printf("at this rate, 10000 page sockets: %.0f MiB over the floor\n", per_socket * 10000 / 1024);
  return 0;
}
