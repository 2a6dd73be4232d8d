#pragma once
// The command line.
#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace overlay_server {

struct Limits {
  // Open page feeds cost little each (see the benchmark of memory per
  // socket): the machine's descriptors are the bound, and start-up lowers
  // this default to what they allow. Near the cap, connections that only
  // wait give their places up to newcomers (connection_limits.h).
  std::size_t max_connections = 16'384;
  // Well below the global cap: one broadcasting machine needs a handful of
  // page fetches and a socket per feed; a host that asks for more is not
  // allowed to starve the others.
  std::size_t max_connections_per_address = 32;
  std::size_t max_header_bytes = 16 * 1024;
  std::size_t max_admin_body_bytes = 4 * 1024 * 1024;
  // A kept-alive connection may wait this long for its next request to begin.
  std::chrono::milliseconds idle_timeout{30'000};
  // A request, once begun, must arrive whole within this; the first one of a
  // connection counts from the end of the TLS handshake (and gets the idle
  // time at most), so a client that dribbles bytes cannot hold its place.
  std::chrono::milliseconds request_timeout{10'000};
  std::chrono::milliseconds handshake_timeout{5'000};  // TLS and WebSocket handshakes
  std::chrono::milliseconds socket_idle_timeout{60'000};  // a feed with no traffic at all, pings included
  std::size_t max_socket_message_bytes = 1024;           // the pages send "ping" and nothing else
  // Frames waiting for a slow reader: room for a few of the studios' largest
  // batches (publish_api.h), which reach a socket all at once.
  std::size_t max_socket_queue = 1024;
};

struct Options {
  std::string listen_host = "127.0.0.1";
  std::uint16_t listen_port = 8443;
  std::string cert;
  std::string key;
  bool plain_http = false;
  std::string pages;
  std::string data;
  std::string admin_socket;
  unsigned threads = 0;  // 0: chosen from the machine
  Limits limits;
  bool max_connections_given = false;  // else fitted to the descriptors at start
};

std::expected<Options, std::string> parse_options(const std::vector<std::string>& args);

// "host:port", "[v6]:port"; port 0 picks a free one.
std::expected<std::pair<std::string, std::uint16_t>, std::string> parse_listen(const std::string& text);

}  // namespace overlay_server
