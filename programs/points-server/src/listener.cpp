/*
 * Serves HTTP or HTTPS over blocking sockets, with a detached thread for each admitted connection.
 * open must succeed before run, which accepts sockets, takes a slot from the connection limits and
 * hands each socket to serve. serve does the TLS handshake if there is a context, then exchange
 * loops over the requests: header, admission, body, handle_request, answer. Waits on the peer are
 * bracketed by arm and disarm on the one shared Deadlines, whose thread shuts down sockets that
 * are late.
 */
#include "listener.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <iostream>
#include <stdexcept>
#include <thread>

#include "api.h"

namespace points {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

template <class Stream>
void answer(Stream& stream, unsigned version, bool keep_alive, const ApiReply& reply, beast::error_code& ec) {
  http::response<http::string_body> response{static_cast<http::status>(reply.status), version};
  response.set(http::field::content_type, "application/json; charset=utf-8");
  response.set(http::field::cache_control, "no-store");
  response.keep_alive(keep_alive);
  response.body() = reply.body;
  // Sets the Content-Length from the body, so it must come after the body is assigned.
  response.prepare_payload();
  http::write(stream, response, ec);
}

using Millis = std::chrono::milliseconds;

// Reads one request under the connection's deadlines and answers it, until
// the peer closes, stays silent too long or sends something unusable. The
// key is checked once the header is in, before any of the body is read.
template <class Stream>
void exchange(Stream& stream, Storage& storage, const ListenerOptions& options, Deadlines& deadlines, int fd) {
  const Millis idle = std::chrono::seconds(options.idle_seconds);
  // The buffer outlives each parser because a read can take in the start of the next request,
  // which the next round must still find.
  beast::flat_buffer buffer;
  for (bool first = true;; first = false) {
    http::request_parser<http::string_body> parser;
    parser.header_limit(16 * 1024);
    // A provisional cap, the largest any route takes; it is narrowed below once the path is known.
    parser.body_limit(kMaxEventsBodyBytes);
    beast::error_code ec;
    if (first) {
      deadlines.arm(fd, std::min(options.request_timeout, idle));
    } else {
      // Bytes left in the buffer mean the next request has already begun, so the idle wait is
      // skipped.
      if (buffer.size() == 0) {
        // Between requests: wait for the next one to begin.
        deadlines.arm(fd, idle);
        const std::size_t n = stream.read_some(buffer.prepare(1024), ec);
        if (ec) return deadlines.disarm(fd);
        buffer.commit(n);
      }
      // Replaces the idle deadline: the request's own time starts when its first bytes are there.
      deadlines.arm(fd, options.request_timeout);
    }
    http::read_header(stream, buffer, parser, ec);
    if (ec) return deadlines.disarm(fd);
    const auto& head = parser.get();
    const BodyAdmission admission = admit_body(storage, head.target(), head[http::field::authorization]);
    const auto length = parser.content_length();
    // A declared length is refused before reading: 70,000 bytes for a route that takes 65,536 gets
    // a 413. A chunked body declares none, so the parser's limit set below catches it during the
    // read.
    if (!admission.refusal && length && *length > admission.body_limit) ec = http::error::body_limit;
    if (!admission.refusal && !ec && !parser.is_done()) {
      parser.body_limit(admission.body_limit);
      http::read(stream, buffer, parser, ec);
    }
    deadlines.disarm(fd);  // the store's work is not the peer's delay
    if (admission.refusal || ec == http::error::body_limit) {
      // The body is not read: the connection cannot go on after this answer.
      deadlines.arm(fd, idle);
      // Keep-alive is off because the unread body bytes would otherwise be parsed as the next
      // request.
      answer(stream, head.version(), false,
             admission.refusal ? *admission.refusal : ApiReply{413, R"({"error":"too_large"})"}, ec);
      deadlines.disarm(fd);
      return;
    }
    if (ec) return;
    const auto& request = parser.get();
    ApiRequest api{std::string(request.method_string()), std::string(request.target()),
                   std::string(request[http::field::authorization]), request.body()};
    const ApiReply reply = handle_request(storage, api, options.sign_in);
    deadlines.arm(fd, idle);  // a peer that stops reading its answer
    answer(stream, request.version(), request.keep_alive(), reply, ec);
    deadlines.disarm(fd);
    if (ec || !request.keep_alive()) return;
  }
}

}  // namespace

// Only numeric addresses parse, as no name is looked up: "localhost" gives false.
bool is_loopback_address(const std::string& address) {
  beast::error_code ec;
  const auto parsed = asio::ip::make_address(address, ec);
  return !ec && parsed.is_loopback();
}

// The thread uses the mutex, the map and the stop flag at once, so thread_ must stay the last
// member declared, built after them.
Deadlines::Deadlines() : thread_([this] { watch(); }) {}

// The lock is released before the join; held across it, watch could never take the mutex to see
// the flag. The join can wait out one 200 ms sleep.
Deadlines::~Deadlines() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  thread_.join();
}

// One entry per socket: arming again replaces the earlier deadline.
void Deadlines::arm(int fd, std::chrono::milliseconds limit) {
  std::lock_guard lock(mutex_);
  due_[fd] = std::chrono::steady_clock::now() + limit;
}

void Deadlines::disarm(int fd) {
  std::lock_guard lock(mutex_);
  due_.erase(fd);
}

void Deadlines::watch() {
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Held through the whole sweep, so once disarm returns, the sweep can no longer shut that
    // number down.
    std::lock_guard lock(mutex_);
    if (stop_) return;
    const auto now = std::chrono::steady_clock::now();
    for (auto it = due_.begin(); it != due_.end();) {
      if (it->second <= now) {
        ::shutdown(it->first, SHUT_RDWR);  // the blocked read returns; the connection ends
        it = due_.erase(it);
      } else {
        ++it;
      }
    }
  }
}

// The limits read options_, not the parameter, which has been moved from by then. This depends on
// options_ being declared before limits_, as io_ is before acceptor_.
Listener::Listener(Storage& storage, ListenerOptions options)
    : storage_(storage),
      options_(std::move(options)),
      acceptor_(io_),
      limits_(options_.max_connections, options_.max_connections_per_address) {}

unsigned short Listener::open() {
  beast::error_code ec;
  const auto address = asio::ip::make_address(options_.address, ec);
  if (ec) throw std::runtime_error("invalid listen address " + options_.address);
  // With port 0 the system picks one, which is why the bound port is read back and returned. Each
  // step below runs only if the one before it succeeded, so the message tells of the first
  // failure.
  const tcp::endpoint endpoint(address, options_.port);
  acceptor_.open(endpoint.protocol(), ec);
  if (!ec) acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor_.bind(endpoint, ec);
  if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) throw std::runtime_error("cannot listen on " + options_.address + ": " + ec.message());
  return acceptor_.local_endpoint().port();
}

void Listener::run() {
  for (;;) {
    tcp::socket socket(io_);
    beast::error_code ec;
    acceptor_.accept(socket, ec);
    if (ec) continue;
    // Refused at once, before any TLS work: a host over its share (or a
    // full server) gets nothing it could hold on to; the client retries.
    const tcp::endpoint peer = socket.remote_endpoint(ec);
    // The peer may already be gone, and then there is no address to count. Without a slot, the
    // socket closes as it leaves scope.
    auto slot = ec ? std::nullopt : limits_.acquire(peer.address());
    if (!slot) continue;
    // The slot moves into the thread's closure and so lives as long as the connection. The
    // detached thread uses this Listener, which must outlive it.
    std::thread([this, s = std::move(socket), held = std::move(*slot)]() mutable { serve(std::move(s)); }).detach();
  }
}

void Listener::serve(tcp::socket socket) {
  // An exception that left a thread would end the whole process; caught here, it ends one
  // connection.
  try {
    socket.set_option(tcp::no_delay(true));
    // Read before the socket is moved into the TLS stream; the number stays the same, and the
    // deadlines go by it.
    const int fd = socket.native_handle();
    if (!options_.tls) {
      exchange(socket, storage_, options_, deadlines_, fd);
      beast::error_code ec;
      socket.shutdown(tcp::socket::shutdown_both, ec);
      return;
    }
    asio::ssl::stream<tcp::socket> stream(std::move(socket), *options_.tls);
    beast::error_code ec;
    const Millis idle = std::chrono::seconds(options_.idle_seconds);
    deadlines_.arm(fd, std::min(options_.handshake_timeout, idle));
    stream.handshake(asio::ssl::stream_base::server, ec);
    deadlines_.disarm(fd);
    if (ec) return;
    exchange(stream, storage_, options_, deadlines_, fd);
    // The closing exchange of TLS waits on the peer too.
    deadlines_.arm(fd, std::min(options_.handshake_timeout, idle));
    stream.shutdown(ec);
    deadlines_.disarm(fd);
  } catch (const std::exception& e) {
    std::cerr << "points-server: connection ended by an error: " << e.what() << "\n";
  }
}

}  // namespace points
