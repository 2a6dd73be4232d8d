#pragma once
// A WebSocket client for tests: connects to the rehearsal feed on loopback
// and reads text frames with deadlines.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace simserver::testing {

// Generous: it bounds a wait for a condition on the feed, it is not an
// expected time.
inline constexpr std::chrono::seconds kDeadline{15};

class WsTestClient {
 public:
  WsTestClient();
  ~WsTestClient();

  // `headers` are added to the handshake request (name, value).
  bool connect(const std::string& host, std::uint16_t port, std::chrono::milliseconds timeout,
               const std::vector<std::pair<std::string, std::string>>& headers = {});
  // The next text frame; nothing on time-out or once the server closed.
  std::optional<std::string> read(std::chrono::milliseconds timeout);
  bool closed() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// A port on 127.0.0.1 that was free a moment ago.
std::uint16_t free_loopback_port();

}  // namespace simserver::testing
