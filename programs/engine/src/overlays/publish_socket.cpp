/*
 * Keeps one WebSocket client connection, over TLS or plain TCP, and uses it to send a message and
 * wait for its ack. The work is asynchronous inside but looks blocking outside: handlers run only
 * while a PublishSocket method drives the private io_context. open connects, upgrades and starts a
 * standing read that fills the inbox; exchange writes and then takes the oldest message from it.
 * Once the connection is lost, exchange answers nothing until open builds a new one.
 */
#include "overlays/publish_socket.h"

// Boost 1.74's awaitable-free handlers still need <utility> first.
#include <utility>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "urls.h"

namespace vey::overlays {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

// The largest ack, and what a refusal of the upgrade may carry.
constexpr std::size_t kMaxIncoming = 1u << 20;

}  // namespace

// Holds the TLS context with the certificate file and host it was built for, which open compares
// to decide whether it can be used again.
struct PublishSocket::Tls {
  asio::ssl::context context{asio::ssl::context::tls_client};
  std::string ca_file;
  std::string host;
};

// The state of one connection. It is replaced as a whole for the next one, so no flag, buffered
// byte or queued message passes from one connection to another.
struct PublishSocket::Impl {
  // Declared first and so destroyed last, because the streams below refer to it.
  asio::io_context io{1};
  std::shared_ptr<Tls> tls;  // outlives the stream that uses it
  std::unique_ptr<websocket::stream<beast::ssl_stream<beast::tcp_stream>>> secure;
  std::unique_ptr<websocket::stream<beast::tcp_stream>> plain;
  beast::flat_buffer buffer;
  std::deque<std::string> inbox;  // messages read and not yet taken
  // Beast allows one pending read per stream, and this flag keeps read_next from starting a
  // second.
  bool reading = false;
  bool lost = false;
  std::optional<std::uint16_t> close_code;

  // Needs one of the two streams to exist: without a secure one, plain is used untested.
  beast::tcp_stream& lowest() { return secure ? beast::get_lowest_layer(*secure) : plain->next_layer(); }

  template <class F>
  void with_stream(F&& f) {
    if (secure) {
      f(*secure);
    } else {
      f(*plain);
    }
  }

  // Runs the I/O until `done` turns true, the time is up or `cancel` turns
  // true; in the last two cases the connection is closed (its operations
  // then end at once) and the answer is false.
  bool run_until(const bool& done, Clock::time_point deadline, const std::atomic<bool>* cancel) {
    // An io_context that ran out of work stays stopped and runs no handler until it is restarted,
    // which is why this call recurs before each run.
    io.restart();
    while (!done) {
      if ((cancel && cancel->load()) || Clock::now() >= deadline) {
        drop();
        // Whatever was pending ends now, aborted.
        io.restart();
        // The aborted handlers refer to the caller's locals, such as its done flag, so they are
        // run here before the caller returns.
        io.run_for(std::chrono::seconds(2));
        return false;
      }
      // The short slice bounds how long a cancel or the deadline can go unnoticed on a quiet
      // connection, about 50 ms.
      io.run_one_for(std::chrono::milliseconds(50));
      if (io.stopped()) io.restart();
    }
    return true;
  }

  void drop() {
    lost = true;
    if (!secure && !plain) return;
    beast::error_code ignored;
    lowest().socket().close(ignored);
  }

  // Reads for as long as the socket lives: Beast answers the server's pings
  // and its close while a read is pending, and the messages queue up here.
  void read_next() {
    if (reading || lost) return;
    reading = true;
    with_stream([this](auto& ws) {
      ws.async_read(buffer, [this, &ws](beast::error_code ec, std::size_t) {
        reading = false;
        if (ec) {
          // The server's close code is taken before the drop, for the callers that copy it into
          // close_code_.
          if (ws.reason().code != websocket::close_code::none) close_code = static_cast<std::uint16_t>(ws.reason().code);
          drop();
          return;
        }
        inbox.push_back(beast::buffers_to_string(buffer.cdata()));
        // async_read appends to the buffer, so without this the next message would begin with the
        // previous one.
        buffer.consume(buffer.size());
        read_next();
      });
    });
  }
};

PublishSocket::PublishSocket() : impl_(std::make_unique<Impl>()) {}

// Closes the socket without a closing handshake, then lets the aborted handlers run while the
// state they point to still exists. poll does not wait.
PublishSocket::~PublishSocket() {
  if (impl_->secure || impl_->plain) {
    impl_->drop();
    impl_->io.restart();
    impl_->io.poll();
  }
}

bool PublishSocket::is_open() const { return (impl_->secure || impl_->plain) && !impl_->lost; }

// Returns 101 when the socket is open, the server's HTTP status when it declined the upgrade, and
// 0 for the other failures, including a bad address, the time limit and a cancel. Any earlier
// connection is closed first.
long PublishSocket::open(const HttpsTarget& target, const std::string& path, std::chrono::milliseconds limit,
                         const std::atomic<bool>* cancel) {
  close();
  impl_ = std::make_unique<Impl>();
  close_code_.reset();
  opened_for_.clear();
  Impl& impl = *impl_;
  const auto url = parse_url(target.base_url);
  if (!url || (url->scheme != "https" && url->scheme != "http")) return 0;
  const bool secure = url->scheme == "https";
  std::string host = url->host;
  // A bracketed IPv6 host loses its brackets for name resolution and the certificate check; the
  // Host header below keeps them.
  if (host.size() > 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
  const std::string host_header = url->port_written ? url->host + ":" + std::to_string(url->port) : url->host;
  // The address's own path (rarely any) comes before the route.
  std::string route = url->target == "/" ? std::string() : url->target;
  while (!route.empty() && route.back() == '/') route.pop_back();
  // Trailing slashes were removed above, so a base path "/api/" and a path "/feed" give
  // "/api/feed", without a double slash.
  route += path;

  if (secure) {
    // Made once and kept across reconnections: loading the trusted
    // certificates costs far more than a handshake.
    if (!tls_ || tls_->ca_file != target.ca_file || tls_->host != host) {
      tls_ = std::make_shared<Tls>();
      beast::error_code ec;
      tls_->context.set_default_verify_paths(ec);
      if (!target.ca_file.empty()) tls_->context.load_verify_file(target.ca_file, ec);
      tls_->context.set_verify_mode(asio::ssl::verify_peer);
      tls_->context.set_verify_callback(asio::ssl::host_name_verification(host));
      tls_->ca_file = target.ca_file;
      tls_->host = host;
    }
    impl.tls = tls_;
    impl.secure = std::make_unique<websocket::stream<beast::ssl_stream<beast::tcp_stream>>>(impl.io, tls_->context);
    // The server name has to be set before the handshake, whose first message carries it; a server
    // with several hosts picks its certificate by it.
    if (!SSL_set_tlsext_host_name(impl.secure->next_layer().native_handle(), host.c_str())) return 0;
  } else {
    impl.plain = std::make_unique<websocket::stream<beast::tcp_stream>>(impl.io);
  }
  const std::string authorization = target.key.empty() ? std::string() : "Bearer " + target.key;
  impl.with_stream([&](auto& ws) {
    ws.read_message_max(kMaxIncoming);
    // The decorator runs later, when the upgrade request is built, so it holds its own copy of the
    // header value.
    ws.set_option(websocket::stream_base::decorator([authorization](websocket::request_type& request) {
      if (!authorization.empty()) request.set(http::field::authorization, authorization);
    }));
  });

  const auto deadline = Clock::now() + limit;
  bool done = false;
  beast::error_code failure;
  websocket::response_type response;
  tcp::resolver resolver(impl.io);
  // Resolve, connect, TLS handshake and upgrade each start the next from their handler. The first
  // error, or the end of the upgrade, sets done, which ends run_until below.
  resolver.async_resolve(host, std::to_string(url->port), [&](beast::error_code ec, tcp::resolver::results_type found) {
    if (ec) {
      failure = ec;
      done = true;
      return;
    }
    impl.lowest().async_connect(found, [&](beast::error_code ec, const tcp::endpoint&) {
      if (ec) {
        failure = ec;
        done = true;
        return;
      }
      impl.lowest().socket().set_option(tcp::no_delay(true), ec);
      const auto upgrade = [&] {
        impl.with_stream([&](auto& ws) {
          ws.async_handshake(response, host_header, route, [&](beast::error_code ec) {
            failure = ec;
            done = true;
          });
        });
      };
      if (!impl.secure) return upgrade();
      // upgrade is copied into this handler because the connect handler that defines it has
      // returned by the time the TLS handshake ends.
      impl.secure->next_layer().async_handshake(asio::ssl::stream_base::client, [&, upgrade](beast::error_code ec) {
        if (ec) {
          failure = ec;
          done = true;
          return;
        }
        upgrade();
      });
    });
  });
  if (!impl.run_until(done, deadline, cancel)) return 0;
  if (failure) {
    // A refused upgrade still carries the server's answer.
    const long status = failure == websocket::error::upgrade_declined ? static_cast<long>(response.result_int()) : 0;
    impl.drop();
    return status;
  }
  opened_for_ = identity(target, path);
  // The standing read can start only now, as the stream carries messages only after the upgrade.
  impl.read_next();
  return 101;
}

// Sends one text message and returns the ack, or nothing when the socket is closed, the write
// fails, time runs out or cancel is set. One deadline covers both the write and the wait. The
// message is not copied, so its bytes must stay valid during the call.
std::optional<std::string> PublishSocket::exchange(std::string_view message, std::chrono::milliseconds limit,
                                                   const std::atomic<bool>* cancel) {
  Impl& impl = *impl_;
  if (!is_open()) return std::nullopt;
  const auto deadline = Clock::now() + limit;
  bool written = false;
  bool write_failed = false;
  impl.with_stream([&](auto& ws) {
    ws.text(true);
    ws.async_write(asio::buffer(message.data(), message.size()), [&](beast::error_code ec, std::size_t) {
      written = true;
      if (ec) {
        write_failed = true;
        impl.drop();
      }
    });
  });
  if (!impl.run_until(written, deadline, cancel) || write_failed) {
    close_code_ = impl.close_code;
    return std::nullopt;
  }
  // The ack, or the end of the socket.
  bool answered = !impl.inbox.empty() || impl.lost;
  impl.io.restart();
  while (!answered) {
    if ((cancel && cancel->load()) || Clock::now() >= deadline) {
      impl.drop();
      impl.io.restart();
      impl.io.run_for(std::chrono::seconds(2));
      break;
    }
    impl.io.run_one_for(std::chrono::milliseconds(50));
    if (impl.io.stopped()) impl.io.restart();
    answered = !impl.inbox.empty() || impl.lost;
  }
  // The inbox is tested rather than the lost flag, so an ack that arrived just before the
  // connection ended is still returned.
  if (impl.inbox.empty()) {
    close_code_ = impl.close_code;
    return std::nullopt;
  }
  std::string ack = std::move(impl.inbox.front());
  impl.inbox.pop_front();
  return ack;
}

// Runs the handlers that are ready, without waiting. Calling it between exchanges lets the
// standing read answer pings and notice a close, since nothing runs in the background.
void PublishSocket::keep_alive() {
  if (!impl_->secure && !impl_->plain) return;
  impl_->io.restart();
  impl_->io.poll();
  if (impl_->lost) close_code_ = impl_->close_code;
}

// Gives the closing handshake one second, then closes the socket in any case. The fresh Impl has
// no stream, so a second call returns at once. close_code_ is left as it is; open clears it.
void PublishSocket::close() {
  Impl& impl = *impl_;
  if (!impl.secure && !impl.plain) return;
  if (!impl.lost) {
    bool done = false;
    impl.with_stream([&](auto& ws) {
      ws.async_close(websocket::close_code::normal, [&](beast::error_code) { done = true; });
    });
    impl.run_until(done, Clock::now() + std::chrono::seconds(1), nullptr);
  }
  impl.drop();
  impl.io.restart();
  impl.io.run_for(std::chrono::milliseconds(200));
  impl_ = std::make_unique<Impl>();
  opened_for_.clear();
}

}  // namespace vey::overlays
