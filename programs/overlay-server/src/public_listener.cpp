#include "public_listener.h"

#include <unistd.h>

#include <array>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <deque>
#include <iostream>
#include <limits>
#include <memory>
#include <optional>
#include <utility>

#include "feed_messages.h"
#include "feed_socket.h"
#include "json_guard.h"
#include "overlays.h"
#include "publish_api.h"
#include "publish_socket.h"
#include "request_reading.h"
#include "request_target.h"
#include "routes.h"
#include "texts.h"

namespace overlay_server {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using asio::awaitable;
using asio::use_awaitable;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

constexpr std::size_t kMaxRequestBody = 1024;

void log_failure(std::exception_ptr error) {
  if (!error) return;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    std::cerr << "overlay-server: connection ended by an error: " << e.what() << "\n";
  } catch (...) {
    std::cerr << "overlay-server: connection ended by an unknown error\n";
  }
}

template <class Message>
void add_common_headers(Message& message) {
  message.set("X-Content-Type-Options", "nosniff");
  message.set("Referrer-Policy", "no-referrer");
}

// ---------------------------------------------------------------------------
// HTTP.

template <class Stream, class Body>
awaitable<beast::error_code> write_message(Stream& stream, http::response<Body>& response,
                                           std::chrono::milliseconds timeout) {
  beast::error_code ec;
  beast::get_lowest_layer(stream).expires_after(timeout);
  co_await http::async_write(stream, response, asio::redirect_error(use_awaitable, ec));
  co_return ec;
}

template <class Stream>
awaitable<beast::error_code> write_status(Stream& stream, http::status status, unsigned version, bool keep_alive,
                                          std::chrono::milliseconds timeout) {
  http::response<http::string_body> response{status, version};
  add_common_headers(response);
  response.keep_alive(keep_alive);
  response.prepare_payload();
  co_return co_await write_message(stream, response, timeout);
}

template <class Stream>
awaitable<beast::error_code> write_publish_too_large(Stream& stream, std::size_t limit,
                                                     std::chrono::milliseconds timeout) {
  http::response<http::string_body> response{http::status::payload_too_large, 11};
  add_common_headers(response);
  response.set(http::field::content_type, "application/json; charset=utf-8");
  response.set(http::field::cache_control, "no-store");
  response.body() = dump_json({{"error", std::string(texts::kPublishBodyTooLarge) + std::to_string(limit) + " bytes"}});
  response.keep_alive(false);
  response.prepare_payload();
  co_return co_await write_message(stream, response, timeout);
}

// Answers a parse failure when it deserves an answer; a connection that
// ended or timed out is just closed.
std::optional<http::status> status_for_read_error(const beast::error_code& ec) {
  if (ec == http::error::header_limit) return http::status::request_header_fields_too_large;
  if (ec == http::error::body_limit) return http::status::payload_too_large;
  if (ec == http::error::end_of_stream || ec == http::error::partial_message) return std::nullopt;
  if (ec.category() == http::make_error_code(http::error::bad_target).category()) return http::status::bad_request;
  return std::nullopt;
}

// After refusing a body as too large, reads what the peer is still sending
// for a moment (bounded in time and bytes) before closing: closing with
// unread bytes resets the connection, and the peer, still writing, would
// lose the answer it has not read yet.
template <class Stream>
awaitable<void> drain_refused_body(Stream& stream) {
  constexpr std::size_t kMaxDrained = 8 * 1024 * 1024;
  beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(2));
  std::array<char, 16 * 1024> scratch{};
  std::size_t drained = 0;
  beast::error_code ec;
  while (drained < kMaxDrained) {
    drained += co_await stream.async_read_some(asio::buffer(scratch), asio::redirect_error(use_awaitable, ec));
    if (ec) break;
  }
}

// Serves requests until the connection ends. Answers true when the stream
// went to a feed (and must not be shut down here).
template <class Stream, class Reclaim>
awaitable<bool> serve_requests(Services& services, Stream& stream, ConnectionLimits::Slot& slot, Reclaim& reclaimable) {
  const Limits& limits = services.limits;
  beast::flat_buffer buffer;
  for (bool first = true;; first = false) {
    // Until a request is whole, the connection only waits (a request that
    // trickles in is as good as none): its place may go to a newcomer when
    // the server is full. Answering, or feeding a page, it keeps it.
    slot.set_idle(true);
    http::request_parser<http::string_body> parser;
    parser.header_limit(static_cast<std::uint32_t>(limits.max_header_bytes));
    // Declared lengths are judged once the route is known; this only bounds
    // what the header parser lets through until then.
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    // A publish request is authorised from its header alone, so that a
    // caller without a valid key never gets to send a large body.
    bool publish_authorised = false;
    std::optional<std::size_t> publish_limit;
    beast::error_code ec = co_await read_request(
        stream, buffer, parser, first, limits, [&](http::request_parser<http::string_body>& header) {
          const auto& request = header.get();
          if (!is_publish_target(request.target())) return std::optional<std::size_t>(kMaxRequestBody);
          publish_authorised = services.publish.authorise(request.target(), request[http::field::authorization]);
          publish_limit = services.publish.body_limit(request.target(), publish_authorised);
          return publish_limit;
        });
    slot.set_idle(false);
    if (ec) {
      if (const auto status = status_for_read_error(ec)) {
        // A studio is told which limit it hit, so that it can send less.
        beast::error_code written;
        if (*status == http::status::payload_too_large && publish_limit) {
          written = co_await write_publish_too_large(stream, *publish_limit, limits.handshake_timeout);
        } else {
          written = co_await write_status(stream, *status, 11, false, limits.handshake_timeout);
        }
        if (!written && *status == http::status::payload_too_large) co_await drain_refused_body(stream);
      }
      co_return false;
    }
    http::request<http::string_body>& request = parser.get();
    const unsigned version = request.version();
    const bool keep_alive = request.keep_alive();

    if (websocket::is_upgrade(request) && is_publish_target(request.target())) {
      const auto streamer = services.publish.feed_socket_streamer(request.target());
      if (!streamer || !publish_authorised) {
        // The same answers as the publish routes: an unknown route, or a
        // key that does not open this streamer's overlays.
        http::response<http::string_body> response{streamer ? http::status::unauthorized : http::status::not_found,
                                                   version};
        add_common_headers(response);
        response.set(http::field::content_type, "application/json; charset=utf-8");
        response.set(http::field::cache_control, "no-store");
        if (streamer) response.set(http::field::www_authenticate, "Bearer");
        response.body() = dump_json({{"error", streamer ? texts::kPublishRefused : texts::kAdminUnknownRoute}});
        response.keep_alive(false);
        response.prepare_payload();
        co_await write_message(stream, response, limits.idle_timeout);
        co_return false;
      }
      beast::get_lowest_layer(stream).expires_never();
      reclaimable.release();
      auto socket = std::make_shared<PublishSocket<Stream>>(services, std::move(stream), *streamer);
      co_await socket->run(parser.release(), &add_common_headers<websocket::response_type>);
      co_return true;
    }

    if (websocket::is_upgrade(request)) {
      const auto target = split_target(request.target());
      const Route route = target ? resolve_route(target->path) : Route{};
      if (route.kind != Route::Kind::follow_socket && route.kind != Route::Kind::card_socket) {
        co_await write_status(stream, http::status::not_found, version, false, limits.idle_timeout);
        co_return false;
      }
      beast::get_lowest_layer(stream).expires_never();
      reclaimable.release();
      auto socket = std::make_shared<FeedSocket<Stream>>(services, std::move(stream), route);
      co_await socket->run(parser.release(), &add_common_headers<websocket::response_type>);
      co_return true;
    }

    if (is_publish_target(request.target())) {
      const AdminReply reply =
          services.publish.handle(request.method_string(), request.target(), publish_authorised, request.body());
      http::response<http::string_body> response{static_cast<http::status>(reply.status), version};
      add_common_headers(response);
      response.set(http::field::content_type, "application/json; charset=utf-8");
      response.set(http::field::cache_control, "no-store");
      if (reply.status == 401) response.set(http::field::www_authenticate, "Bearer");
      response.body() = reply.body;
      response.keep_alive(keep_alive);
      response.prepare_payload();
      ec = co_await write_message(stream, response, limits.idle_timeout);
      if (ec || !keep_alive) co_return false;
      continue;
    }

    if (request.method() != http::verb::get) {
      // The pages' routes read and nothing else: no admin route, no upload,
      // whatever the path; writing goes through the publish interface only.
      http::response<http::string_body> response{http::status::method_not_allowed, version};
      add_common_headers(response);
      response.set(http::field::allow, "GET");
      response.keep_alive(false);
      response.prepare_payload();
      co_await write_message(stream, response, limits.idle_timeout);
      co_return false;
    }

    const auto if_none_match = request[http::field::if_none_match];
    PublicReply reply = services.site.get(request.target(), if_none_match);

    std::optional<http::response<http::file_body>> file_response;
    if (reply.file) {
      http::file_body::value_type file;
      file.open(reply.file->c_str(), beast::file_mode::scan, ec);
      if (ec) {
        reply = PublicReply{};  // gone since it was listed: 404
      } else {
        file_response.emplace(http::status::ok, version);
        file_response->body() = std::move(file);
      }
    }

    if (file_response) {
      auto& response = *file_response;
      response.result(reply.status);
      for (const auto& [name, value] : reply.headers) response.set(name, value);
      add_common_headers(response);
      response.keep_alive(keep_alive);
      response.prepare_payload();
      ec = co_await write_message(stream, response, limits.idle_timeout);
    } else {
      http::response<http::string_body> response{static_cast<http::status>(reply.status), version};
      for (const auto& [name, value] : reply.headers) response.set(name, value);
      add_common_headers(response);
      response.body() = std::move(reply.body);
      response.keep_alive(keep_alive);
      response.prepare_payload();
      ec = co_await write_message(stream, response, limits.idle_timeout);
    }
    if (ec || !keep_alive) co_return false;
  }
}

// Lets the connection's place be taken back: the limits ask from the
// accepting thread, the stream is closed on the connection's own thread,
// and only while the stream is still this coroutine's.
template <class Stream>
class Reclaimable {
 public:
  Reclaimable(ConnectionLimits::Slot& slot, Stream& stream) : close_(std::make_shared<std::function<void()>>()) {
    *close_ = [&stream] {
      beast::error_code ignored;
      beast::get_lowest_layer(stream).socket().close(ignored);
    };
    live_ = slot.set_reclaim([close = close_, executor = beast::get_lowest_layer(stream).get_executor()] {
      asio::post(executor, [close] {
        if (*close) (*close)();
      });
    });
  }
  // False when the place went to a newcomer before the connection started.
  bool live() const { return live_; }
  // A stream handed over to a feed is no longer this one to close.
  void release() { *close_ = nullptr; }
  ~Reclaimable() { release(); }

 private:
  std::shared_ptr<std::function<void()>> close_;
  bool live_ = true;
};

awaitable<void> serve_plain(Services& services, tcp::socket socket, ConnectionLimits::Slot slot) {
  beast::tcp_stream stream(std::move(socket));
  Reclaimable reclaimable(slot, stream);
  if (!reclaimable.live()) co_return;
  if (co_await serve_requests(services, stream, slot, reclaimable)) co_return;
  beast::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

awaitable<void> serve_tls(Services& services, tcp::socket socket, asio::ssl::context& tls, ConnectionLimits::Slot slot) {
  TlsStream stream(std::move(socket), tls);
  Reclaimable reclaimable(slot, stream);
  if (!reclaimable.live()) co_return;
  beast::error_code ec;
  beast::get_lowest_layer(stream).expires_after(services.limits.handshake_timeout);
  slot.set_idle(true);  // a handshake that does not come holds nothing
  co_await stream.async_handshake(asio::ssl::stream_base::server, asio::redirect_error(use_awaitable, ec));
  slot.set_idle(false);
  if (ec) co_return;
  if (co_await serve_requests(services, stream, slot, reclaimable)) co_return;
  beast::get_lowest_layer(stream).expires_after(services.limits.handshake_timeout);
  co_await stream.async_shutdown(asio::redirect_error(use_awaitable, ec));
}

awaitable<void> accept_loop(Services& services, EventLoops& loops, tcp::acceptor acceptor, asio::ssl::context* tls) {
  asio::steady_timer backoff(acceptor.get_executor());
  for (;;) {
    beast::error_code ec;
    tcp::socket socket = co_await acceptor.async_accept(asio::redirect_error(use_awaitable, ec));
    if (ec == asio::error::operation_aborted) co_return;
    if (ec) {
      // Out of descriptors or memory: let connections end before retrying.
      backoff.expires_after(std::chrono::milliseconds(50));
      co_await backoff.async_wait(asio::redirect_error(use_awaitable, ec));
      continue;
    }
    // Refused at once, before any TLS work: a host over its share gets
    // nothing it could hold on to.
    const tcp::endpoint peer = socket.remote_endpoint(ec);
    // Waiting from the start: a connection not yet running can give its
    // place up as well as one waiting for its handshake.
    auto slot = ec ? std::nullopt : services.connections.acquire(peer.address(), true);
    if (!slot) {
      socket.close(ec);
      continue;
    }
    // Answers and feed frames are small and each one is awaited by someone:
    // sent at once, not held back until the previous one is acknowledged.
    socket.set_option(tcp::no_delay(true), ec);
    // Over to the loop of the peer's address, which is the connection's
    // strand from now on: one thread runs it.
    const auto executor = loops.for_peer(peer.address());
    if (executor != socket.get_executor()) {
      tcp::socket moved(executor);
      const auto descriptor = socket.release(ec);
      if (ec) continue;  // still the socket's, which closes it
      moved.assign(peer.protocol(), descriptor, ec);
      if (ec) {
        ::close(descriptor);
        continue;
      }
      socket = std::move(moved);
    }
    if (tls) {
      asio::co_spawn(executor, serve_tls(services, std::move(socket), *tls, std::move(*slot)), log_failure);
    } else {
      asio::co_spawn(executor, serve_plain(services, std::move(socket), std::move(*slot)), log_failure);
    }
  }
}

}  // namespace

std::expected<tcp::endpoint, std::string> start_public_listener(EventLoops& loops, Services& services,
                                                                asio::ssl::context* tls, const tcp::endpoint& endpoint) {
  tcp::acceptor acceptor(loops.first());
  beast::error_code ec;
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return std::unexpected("cannot listen on " + endpoint.address().to_string() + ":" +
                                 std::to_string(endpoint.port()) + ": " + ec.message());
  const tcp::endpoint bound = acceptor.local_endpoint(ec);
  if (ec) return std::unexpected("cannot read the listening address: " + ec.message());
  asio::co_spawn(loops.first(), accept_loop(services, loops, std::move(acceptor), tls), log_failure);
  return bound;
}

}  // namespace overlay_server
