/*
 * Drives the server over real sockets. One-shot requests run as a coroutine on a context of their
 * own, while WsClient and TlsConnection keep a context and a stream between calls. Their calls
 * start asynchronous operations whose handlers write to the caller's locals; run_until pumps the
 * context until a flag is set, or closes the socket at the deadline and drains it, which is what
 * makes those captures by reference valid. The context runs only inside such calls, so no handler
 * runs between them. TcpConnection works below all this, on a plain descriptor.
 */
#include "test_clients.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <cctype>
#include <cerrno>
#include <functional>

namespace overlay_server::testing {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// The test certificate is its own authority, so adding it as the anchor lets verification succeed
// without the system's store. The name is checked against `host`, although the connection itself
// goes to a loopback address.
void configure_tls(asio::ssl::context& tls, const Endpoint& endpoint) {
  tls.add_certificate_authority(asio::buffer(endpoint.cert_pem));
  tls.set_verify_mode(asio::ssl::verify_peer);
  tls.set_verify_callback(asio::ssl::host_name_verification(endpoint.host));
}

// Has to run before the handshake, because the name travels in the first TLS message.
template <class Stream>
void set_sni(Stream& stream, const std::string& host) {
  SSL_set_tlsext_host_name(stream.native_handle(), host.c_str());
}

HttpReply to_reply(http::response<http::string_body>&& response) {
  HttpReply reply;
  reply.complete = true;
  reply.status = response.result_int();
  // Names are lowered because the map compares them exactly. A field that appears more than once
  // keeps its last value only.
  for (const auto& field : response) {
    std::string name(field.name_string());
    std::ranges::transform(name, name.begin(), [](unsigned char c) { return std::tolower(c); });
    reply.headers[name] = std::string(field.value());
  }
  reply.body = std::move(response.body());
  return reply;
}

// Sends one request and reads one response on a stream that is already connected. `out` is
// assigned only after a whole response was parsed, so after an error or a deadline the caller
// still sees complete == false.
template <class Stream>
asio::awaitable<void> exchange(Stream& stream, const HttpRequest& request, const std::string& host, HttpReply& out) {
  http::request<http::string_body> message{http::string_to_verb(request.method), request.target, 11};
  message.set(http::field::host, host);
  // set() replaces a field of the same name, so a Host among the request's headers overrides the
  // one above.
  for (const auto& [name, value] : request.headers) message.set(name, value);
  message.body() = request.body;
  // Adds the body's length. A POST without a body still announces Content-Length: 0, while a plain
  // GET goes out with no length at all.
  if (!request.body.empty() || request.method != "GET") message.prepare_payload();
  beast::error_code ec;
  co_await http::async_write(stream, message, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return;
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(64 * 1024 * 1024);
  // The answer to HEAD may announce a length but carries no body; without skip the parser would
  // wait for bytes that never come.
  if (request.method == "HEAD") parser.skip(true);
  co_await http::async_read(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return;
  out = to_reply(parser.release());
}

// Runs the context until `done` or the deadline. Outstanding operations are
// then cancelled through `close` and drained, so that no handler outlives
// the caller's state.
template <class Close>
bool run_until(asio::io_context& io, const bool& done, std::chrono::milliseconds timeout, Close close) {
  // A context that ran out of work stays stopped, and would run nothing here if it were not
  // restarted.
  io.restart();
  const auto deadline = Clock::now() + timeout;
  while (!done) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) break;
    // At most one handler runs per turn, so `done` is looked at after each. Zero handlers on a
    // stopped context means that no work is left and `done` can no longer change.
    if (io.run_one_for(left) == 0 && io.stopped()) break;
  }
  if (done) return true;
  // Closing makes the pending operations complete with an error, so run() below comes to an end
  // once their handlers have been called.
  close();
  io.restart();
  io.run();
  return false;
}

// One asynchronous step on `stream`: `start` is handed the completion
// handler. True when the step ended without an error before the deadline; a
// step still running then is ended by closing the stream's socket.
template <class Stream, class Start>
bool run_step(asio::io_context& io, Stream& stream, std::chrono::milliseconds timeout, Start start) {
  bool done = false;
  bool ok = false;
  // The generic tail accepts handlers with extra arguments, such as the byte count of a write, as
  // well as those with only an error code.
  start([&](beast::error_code ec, auto&&...) {
    ok = !ec;
    done = true;
  });
  run_until(io, done, timeout, [&] {
    beast::error_code ignored;
    beast::get_lowest_layer(stream).socket().close(ignored);
  });
  return ok;
}

// Opens `socket` bound to the endpoint's source address, so that the server
// sees the connection come from that host.
void bind_source(tcp::socket& socket, const Endpoint& endpoint) {
  // The bind needs an open socket. Port 0 lets the system pick a free port, so many connections
  // can share one source address.
  socket.open(tcp::v4());
  socket.bind(tcp::endpoint(asio::ip::make_address(endpoint.source), 0));
}

tcp::endpoint server_address(const Endpoint& endpoint) {
  return tcp::endpoint(asio::ip::make_address("127.0.0.1"), endpoint.port);
}

}  // namespace

std::string HttpReply::header(const std::string& lower_name) const {
  const auto it = headers.find(lower_name);
  return it == headers.end() ? std::string() : it->second;
}

HttpReply https_request(const Endpoint& endpoint, const HttpRequest& request, std::chrono::milliseconds timeout) {
  asio::io_context io;
  asio::ssl::context tls(asio::ssl::context::tls_client);
  configure_tls(tls, endpoint);
  HttpReply reply;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        beast::ssl_stream<beast::tcp_stream> stream(io, tls);
        set_sni(stream, endpoint.host);
        beast::error_code ec;
        // A failure to open or bind throws. Inside this coroutine the exception ends up in
        // `detached`, which drops it, so the caller gets an incomplete reply; in WsClient::connect
        // and TlsConnection::open it reaches the caller.
        bind_source(beast::get_lowest_layer(stream).socket(), endpoint);
        co_await beast::get_lowest_layer(stream).async_connect(server_address(endpoint),
                                                               asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return;
        co_await stream.async_handshake(asio::ssl::stream_base::client, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return;
        co_await exchange(stream, request, endpoint.host, reply);
      },
      asio::detached);
  // Returns as soon as the coroutine ends. At the deadline the coroutine is left suspended and is
  // destroyed together with `io`, with `reply` still unfilled.
  io.run_for(timeout);
  return reply;
}

HttpReply https_get(const Endpoint& endpoint, const std::string& target,
                    std::vector<std::pair<std::string, std::string>> headers) {
  HttpRequest request;
  request.target = target;
  request.headers = std::move(headers);
  return https_request(endpoint, request);
}

namespace {

// Connects to the admin socket and hands the stream to `talk`, for at most
// `timeout`; nothing happens when the socket cannot be reached.
template <typename Talk>
void with_admin_stream(const std::filesystem::path& socket, std::chrono::milliseconds timeout, Talk talk) {
  asio::io_context io;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        asio::local::stream_protocol::socket stream(io);
        beast::error_code ec;
        co_await stream.async_connect(asio::local::stream_protocol::endpoint(socket.string()),
                                      asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return;
        co_await talk(stream);
      },
      asio::detached);
  io.run_for(timeout);
}

}  // namespace

HttpReply admin_request(const std::filesystem::path& socket, const std::string& method, const std::string& target,
                        const std::string& body) {
  HttpReply reply;
  // The JSON content type goes with every method, a GET without a body included.
  HttpRequest request{method, target, {{"Content-Type", "application/json"}}, body};
  with_admin_stream(socket, 10s, [&](asio::local::stream_protocol::socket& stream) -> asio::awaitable<void> {
    co_await exchange(stream, request, "admin", reply);
  });
  return reply;
}

std::string admin_raw_exchange(const std::filesystem::path& socket, const std::string& bytes,
                               std::chrono::milliseconds timeout) {
  // Filled chunk by chunk, so whatever came before an error or the deadline is still returned.
  std::string received;
  with_admin_stream(socket, timeout, [&](asio::local::stream_protocol::socket& stream) -> asio::awaitable<void> {
    beast::error_code ec;
    co_await asio::async_write(stream, asio::buffer(bytes), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    // Half-closes the connection: the server reads an end of input, while its answer can still
    // come back.
    stream.shutdown(asio::socket_base::shutdown_send, ec);
    std::array<char, 4096> chunk{};
    for (;;) {
      const std::size_t n =
          co_await stream.async_read_some(asio::buffer(chunk), asio::redirect_error(asio::use_awaitable, ec));
      // Appended before the error is looked at, so bytes delivered along with an error would not
      // be lost; at the end of the stream n is 0.
      received.append(chunk.data(), n);
      if (ec) co_return;
    }
  });
  return received;
}

// ---------------------------------------------------------------------------

WsClient::WsClient(Endpoint endpoint) : endpoint_(std::move(endpoint)), tls_(asio::ssl::context::tls_client) {
  configure_tls(tls_, endpoint_);
}

// Handlers still queued are run while the stream exists. The members are then destroyed in reverse
// order, the stream before the context it depends on.
WsClient::~WsClient() {
  if (!ws_) return;
  beast::error_code ignored;
  beast::get_lowest_layer(*ws_).socket().close(ignored);
  io_.restart();
  io_.run();
}

bool WsClient::connect(const std::string& target, std::chrono::milliseconds timeout,
                       std::vector<std::pair<std::string, std::string>> headers) {
  // Each call starts on a fresh stream, but the counts of messages and pings and the list of pongs
  // carry on from earlier connections.
  ws_ = std::make_unique<websocket::stream<beast::ssl_stream<beast::tcp_stream>>>(io_, tls_);
  // The decorator is stored in the stream and called when the upgrade request is built, so it
  // holds its own copy of the headers.
  ws_->set_option(websocket::stream_base::decorator([headers](websocket::request_type& request) {
    for (const auto& [name, value] : headers) request.set(name, value);
  }));
  // Cleared first, so that a failed TCP connect or TLS handshake does not leave the status of an
  // earlier attempt.
  upgrade_status_ = 0;
  auto response = std::make_shared<websocket::response_type>();
  // Control frames are reported only while a read is in progress, so pings and pongs are noticed
  // during next() and not during a send. Each pong stores the message count at that moment: one
  // that arrives after two delivered messages gets after_messages == 2.
  ws_->control_callback([this](websocket::frame_type kind, std::string_view payload) {
    if (kind == websocket::frame_type::pong) pongs_.push_back(Pong{std::string(payload), messages_});
    if (kind == websocket::frame_type::ping) ++pings_;
  });
  set_sni(ws_->next_layer(), endpoint_.host);
  bool done = false;
  bool ok = false;
  auto& lowest = beast::get_lowest_layer(*ws_);
  bind_source(lowest.socket(), endpoint_);
  // The place matters: bind_source has opened the socket, which setting an option needs, and the
  // size has to be known before connecting for the advertised TCP window to respect it.
  if (receive_buffer_ > 0) lowest.socket().set_option(asio::socket_base::receive_buffer_size(receive_buffer_));
  // Three steps are chained, TCP, TLS and the WebSocket upgrade, each started by the handler of
  // the one before. A failure at any step sets `done` with `ok` still false.
  lowest.async_connect(server_address(endpoint_), [&](beast::error_code ec) {
    if (ec) {
      done = true;
      return;
    }
    ws_->next_layer().async_handshake(asio::ssl::stream_base::client, [&](beast::error_code ec) {
      if (ec) {
        done = true;
        return;
      }
      ws_->async_handshake(*response, endpoint_.host, target, [&, response](beast::error_code ec) {
        ok = !ec;
        upgrade_status_ = response->result_int();
        done = true;
      });
    });
  });
  run_until(io_, done, timeout, [&] {
    beast::error_code ignored;
    lowest.socket().close(ignored);
  });
  return ok;
}

// Waits for one whole message or the end of the connection. A timeout closes the socket, so the
// client cannot go on reading afterwards and needs a new connect().
WsEvent WsClient::next(std::chrono::milliseconds timeout) {
  WsEvent event;
  if (!ws_) {
    event.kind = WsEvent::Kind::error;
    return event;
  }
  bool done = false;
  ws_->async_read(buffer_, [&](beast::error_code ec, std::size_t) {
    done = true;
    if (ec == websocket::error::closed) {
      event.kind = WsEvent::Kind::closed;
      event.close_code = ws_->reason().code;
    } else if (ec) {
      event.kind = WsEvent::Kind::error;
    } else {
      event.kind = WsEvent::Kind::message;
      ++messages_;
      event.text = beast::buffers_to_string(buffer_.data());
      // Emptied after each message, because async_read appends and the next text would otherwise
      // begin with this one.
      buffer_.consume(buffer_.size());
    }
  });
  // The result of run_until decides here, not `event`: the drain also runs the handler of the
  // cancelled read, which marks the event as an error.
  if (!run_until(io_, done, timeout, [&] {
        beast::error_code ignored;
        beast::get_lowest_layer(*ws_).socket().close(ignored);
      })) {
    WsEvent timed_out;
    timed_out.kind = WsEvent::Kind::timeout;
    return timed_out;
  }
  return event;
}

bool WsClient::send_text(const std::string& text, std::chrono::milliseconds timeout) {
  if (!ws_) return false;
  // Selects text frames instead of binary ones for the write that follows.
  ws_->text(true);
  return run_step(io_, *ws_, timeout, [&](auto handler) { ws_->async_write(asio::buffer(text), handler); });
}

// True means only that the ping was written; the matching pong shows up in pongs() after a later
// next(). A ping payload holds at most 125 bytes, and c_str() ends it at the first zero byte.
bool WsClient::send_ping(const std::string& payload, std::chrono::milliseconds timeout) {
  if (!ws_) return false;
  return run_step(io_, *ws_, timeout,
                  [&](auto handler) { ws_->async_ping(websocket::ping_data(payload.c_str()), handler); });
}

// Messages that arrive before the server's close frame are discarded, so a test that wants them
// calls next() first.
bool WsClient::close(std::chrono::milliseconds timeout) {
  if (!ws_) return false;
  return run_step(io_, *ws_, timeout, [&](auto handler) { ws_->async_close(websocket::close_code::normal, handler); });
}

// ---------------------------------------------------------------------------

TlsConnection::TlsConnection(Endpoint endpoint) : endpoint_(std::move(endpoint)), tls_(asio::ssl::context::tls_client) {
  configure_tls(tls_, endpoint_);
}

TlsConnection::~TlsConnection() {
  if (!stream_) return;
  beast::error_code ignored;
  beast::get_lowest_layer(*stream_).socket().close(ignored);
  io_.restart();
  io_.run();
}

// Creates the stream that the other methods use, so it has to be called before any of them.
bool TlsConnection::open(std::chrono::milliseconds timeout) {
  stream_ = std::make_unique<beast::ssl_stream<beast::tcp_stream>>(io_, tls_);
  set_sni(*stream_, endpoint_.host);
  bool done = false;
  bool ok = false;
  auto& lowest = beast::get_lowest_layer(*stream_);
  bind_source(lowest.socket(), endpoint_);
  lowest.async_connect(server_address(endpoint_), [&](beast::error_code ec) {
    if (ec) {
      done = true;
      return;
    }
    stream_->async_handshake(asio::ssl::stream_base::client, [&](beast::error_code ec) {
      ok = !ec;
      done = true;
    });
  });
  run_until(io_, done, timeout, [&] {
    beast::error_code ignored;
    lowest.socket().close(ignored);
  });
  return ok;
}

// `bytes` is not copied. It only has to live through the call, because run_step returns after the
// handler has run.
bool TlsConnection::write(const std::string& bytes, std::chrono::milliseconds timeout) {
  return run_step(io_, *stream_, timeout, [&](auto handler) { asio::async_write(*stream_, asio::buffer(bytes), handler); });
}

HttpReply TlsConnection::read_response(std::chrono::milliseconds timeout) {
  HttpReply reply;
  bool done = false;
  http::response_parser<http::string_body> parser;
  // buffer_ is a member because a read may take in more than one response; the surplus stays there
  // for the next call.
  http::async_read(*stream_, buffer_, parser, [&](beast::error_code ec, std::size_t) {
    if (!ec) reply = to_reply(parser.release());
    done = true;
  });
  run_until(io_, done, timeout, [&] {
    beast::error_code ignored;
    beast::get_lowest_layer(*stream_).socket().close(ignored);
  });
  return reply;
}

bool TlsConnection::closed_by_server(std::chrono::milliseconds timeout) {
  bool done = false;
  bool closed = false;
  std::array<char, 256> scratch{};
  stream_->async_read_some(asio::buffer(scratch), [&](beast::error_code ec, std::size_t) {
    closed = static_cast<bool>(ec);
    done = true;
  });
  run_until(io_, done, timeout, [&] {
    beast::error_code ignored;
    beast::get_lowest_layer(*stream_).socket().close(ignored);
  });
  return done && closed;
}

// Runs a read and a chain of writes side by side. The read notices the end and sets `closed`,
// while each write starts a timer whose handler starts the next write. `bytes` must not be empty,
// since the position is taken modulo its size.
bool TlsConnection::trickle_until_closed(const std::string& bytes, std::chrono::milliseconds every,
                                         std::chrono::milliseconds timeout) {
  bool closed = false;
  std::array<char, 256> scratch{};
  // Any answer ends it: a server that gives up on a request just closes.
  stream_->async_read_some(asio::buffer(scratch), [&](beast::error_code, std::size_t) { closed = true; });
  asio::steady_timer pace(io_);
  std::size_t next = 0;
  // Held in a std::function so that the timer's handler can call it again by name.
  std::function<void()> send_one = [&] {
    if (closed) return;
    asio::async_write(*stream_, asio::buffer(&bytes[next], 1), [&](beast::error_code ec, std::size_t) {
      if (ec) return;  // the read side reports the close
      // Wraps to the start: three bytes go out in the order 0, 1, 2, 0 and so on, with never more
      // than one write pending.
      next = (next + 1) % bytes.size();
      pace.expires_after(every);
      pace.async_wait([&](beast::error_code ec) {
        if (!ec) send_one();
      });
    });
  };
  send_one();
  const bool done = run_until(io_, closed, timeout, [&] {
    beast::error_code ignored;
    beast::get_lowest_layer(*stream_).socket().close(ignored);
  });
  // The timer may still be pending when the server closes. Its handler refers to the locals above,
  // so it is cancelled and run before they go away.
  pace.cancel();
  io_.restart();
  io_.run();
  return done;
}

// ---------------------------------------------------------------------------

TcpConnection::TcpConnection(const std::string& source, std::uint16_t port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  sockaddr_in from{};
  from.sin_family = AF_INET;
  ::inet_pton(AF_INET, source.c_str(), &from.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  // Binding comes before connecting, which fixes the address the server sees; the source port
  // stays 0 for the system to choose. If either call fails the descriptor is given up and open()
  // answers false.
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      ::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

TcpConnection::~TcpConnection() {
  if (fd_ >= 0) ::close(fd_);
}

// Leaves -1 behind, so that the moved-from object's destructor does not close the descriptor. A
// vector relies on this when it grows.
TcpConnection::TcpConnection(TcpConnection&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

// A connection that never opened counts as closed.
bool TcpConnection::closed_by_server() const {
  if (fd_ < 0) return true;
  char byte = 0;
  // Peeking leaves any byte in the queue and does not wait. Zero means an orderly close and an
  // error such as ECONNRESET a broken connection, while EAGAIN only says that nothing has arrived
  // yet.
  const ssize_t n = ::recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n == 0) return true;
  return n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
}

std::size_t wait_for_closed(const std::vector<TcpConnection>& connections, std::size_t count,
                            std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    // Built anew on every pass from those still open. With 5 connections, 2 of them closed and a
    // count of 3, the other 3 are polled and then all 5 are checked again.
    std::vector<pollfd> waiting;
    for (const auto& connection : connections) {
      if (!connection.closed_by_server()) waiting.push_back(pollfd{connection.fd(), POLLIN, 0});
    }
    const std::size_t closed = connections.size() - waiting.size();
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // Tested after the scan, so even a zero timeout gives a true count. The answer can exceed
    // `count` when several close together, and stay below it at the deadline.
    if (closed >= count || waiting.empty() || left.count() <= 0) return closed;
    // Wakes when any of them hears from the server (its close included).
    ::poll(waiting.data(), waiting.size(), static_cast<int>(left.count()));
  }
}

}  // namespace overlay_server::testing
