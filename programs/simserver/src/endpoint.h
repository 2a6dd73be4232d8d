#pragma once
// The rehearsal feed listens where the engine will connect: the engine's
// "ws_url" setting. Only loopback addresses are ever listened on, so a
// rehearsal never opens a port to the network.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace simserver {

struct ListenAddress {
  std::string ip;  // numeric: "127.x.y.z" or "::1"
  std::uint16_t port = 0;
  friend bool operator==(const ListenAddress&, const ListenAddress&) = default;
};

enum class EndpointProblem {
  invalid,       // not a ws:// address we can read
  not_loopback,  // readable, but would listen beyond this computer
};

inline constexpr std::size_t kMaxEndpointBytes = 2048;

// Reads "ws://host[:port][/path…]". Accepted hosts: 127.0.0.0/8 in dotted
// decimal, "localhost" (listened on as 127.0.0.1) and "[::1]". The path,
// query and fragment are ignored; a missing port is 80.
std::expected<ListenAddress, EndpointProblem> parse_listen_address(std::string_view url);

}  // namespace simserver
