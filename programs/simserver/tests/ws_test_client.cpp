/*
 * A blocking WebSocket client built on asynchronous Boost.Beast calls. Each call starts an
 * operation and runs a private event loop on the caller's thread until a handler sets a flag or
 * the time is up. Nothing moves between calls, and `read` needs a successful `connect` first.
 */
#include "ws_test_client.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

namespace simserver::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

struct WsTestClient::State {
  asio::io_context io;
  websocket::stream<beast::tcp_stream> ws{io};
  beast::flat_buffer buffer;
  // Beast allows one read at a time on a stream, so this stops a second from being started while
  // one is pending.
  bool reading = false;
  bool frame_ready = false;
  bool closed = false;

  // Runs the loop until `done` holds or the time is up.
  template <class Done>
  bool run_until(Done done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) return false;
      // A loop that ran out of work stays stopped, and without the restart `run_one_for` would
      // return at once.
      io.restart();
      io.run_one_for(deadline - now);
    }
    return true;
  }
};

WsTestClient::WsTestClient() : state_(std::make_unique<State>()) {}
WsTestClient::~WsTestClient() = default;

bool WsTestClient::connect(const std::string& host, std::uint16_t port, std::chrono::milliseconds timeout,
                           const std::vector<std::pair<std::string, std::string>>& headers) {
  auto& s = *state_;
  s.ws.set_option(websocket::stream_base::decorator([headers](websocket::request_type& request) {
    for (const auto& [name, value] : headers) request.set(name, value);
  }));
  bool finished = false;
  bool ok = false;
  const tcp::endpoint endpoint(asio::ip::make_address(host), port);
  beast::get_lowest_layer(s.ws).async_connect(endpoint, [&](beast::error_code ec) {
    if (ec) {
      finished = true;
      return;
    }
    s.ws.async_handshake(host, "/", [&](beast::error_code hec) {
      finished = true;
      ok = !hec;
    });
  });
  if (!s.run_until([&] { return finished; }, timeout)) {
    // The handlers refer to local variables, so after cancelling, the loop runs on to let them
    // finish before this function returns.
    beast::get_lowest_layer(s.ws).cancel();
    s.run_until([&] { return finished; }, std::chrono::seconds(5));
    return false;
  }
  return ok;
}

std::optional<std::string> WsTestClient::read(std::chrono::milliseconds timeout) {
  auto& s = *state_;
  if (s.closed) return std::nullopt;
  if (!s.reading) {
    s.reading = true;
    s.ws.async_read(s.buffer, [&s](beast::error_code ec, std::size_t) {
      s.reading = false;
      if (ec) {
        // Any read error counts as closed, an orderly close included, and later reads return at
        // once.
        s.closed = true;
      } else {
        s.frame_ready = true;
      }
    });
  }
  // A read still pending at the deadline stays pending for the next call.
  if (!s.run_until([&] { return s.frame_ready || s.closed; }, timeout) || !s.frame_ready) return std::nullopt;
  s.frame_ready = false;
  std::string frame = beast::buffers_to_string(s.buffer.data());
  // Without this the next frame would be appended to the old one.
  s.buffer.consume(s.buffer.size());
  return frame;
}

bool WsTestClient::closed() const { return state_->closed; }

// The acceptor closes on return, so the port is free for the server but not reserved.
std::uint16_t free_loopback_port() {
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  return acceptor.local_endpoint().port();
}

}  // namespace simserver::testing
