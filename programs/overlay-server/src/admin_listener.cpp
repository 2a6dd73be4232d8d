#include "admin_listener.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <array>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <optional>
#include <string_view>
#include <utility>

#include "json_guard.h"
#include "request_reading.h"
#include "texts.h"

namespace overlay_server {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using local = asio::local::stream_protocol;
using asio::awaitable;
using asio::use_awaitable;
using AdminStream = beast::basic_stream<local, asio::any_io_executor, beast::unlimited_rate_policy>;

void log_failure(std::exception_ptr error) {
  if (!error) return;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    std::cerr << "overlay-server: admin connection ended by an error: " << e.what() << "\n";
  } catch (...) {
  }
}

// The socket file is already private; checking the peer as well keeps the
// admin closed even if its folder's permissions are loosened later.
bool trusted_peer(int fd) {
  ucred peer{};
  socklen_t length = sizeof peer;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) return false;
  return peer.uid == ::geteuid() || peer.uid == 0;
}

// A request the parser refused still gets an answer, so that the caller
// learns why instead of seeing the connection drop.
std::optional<std::pair<http::status, std::string_view>> refusal_for(const beast::error_code& ec) {
  if (ec == http::error::body_limit) return std::pair{http::status::payload_too_large, texts::kAdminBodyTooLarge};
  if (ec == http::error::header_limit) {
    return std::pair{http::status::request_header_fields_too_large, texts::kAdminHeaderTooLarge};
  }
  if (ec == http::error::end_of_stream || ec == http::error::partial_message) return std::nullopt;
  if (ec.category() == http::make_error_code(http::error::bad_target).category()) {
    return std::pair{http::status::bad_request, texts::kAdminMalformedRequest};
  }
  return std::nullopt;
}

awaitable<void> write_reply(AdminStream& stream, http::response<http::string_body>& response, bool head,
                            const Limits& limits, beast::error_code& ec) {
  response.set(http::field::content_type, "application/json; charset=utf-8");
  response.prepare_payload();
  // HEAD gets the headers GET would get, Content-Length included, and no body.
  if (head) response.body().clear();
  stream.expires_after(limits.idle_timeout);
  co_await http::async_write(stream, response, asio::redirect_error(use_awaitable, ec));
}

// After an early answer the caller may still be sending the rest of its
// request. Reading it away before closing lets a caller that writes the
// whole request before reading get to the answer, instead of a reset.
awaitable<void> drain(AdminStream& stream, const Limits& limits) {
  beast::error_code ec;
  stream.socket().shutdown(local::socket::shutdown_send, ec);
  stream.expires_after(limits.request_timeout);
  std::array<char, 64 * 1024> scratch;
  while (!ec) co_await stream.async_read_some(asio::buffer(scratch), asio::redirect_error(use_awaitable, ec));
}

awaitable<void> serve_admin(Services& services, local::socket socket) {
  if (!trusted_peer(socket.native_handle())) co_return;
  const Limits& limits = services.limits;
  AdminStream stream(std::move(socket));
  beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.header_limit(static_cast<std::uint32_t>(limits.max_header_bytes));
    parser.body_limit(limits.max_admin_body_bytes);
    // The callers are this user's own tools: one may open its connection
    // ahead of its first request, and gets the idle time for it.
    beast::error_code ec = co_await read_request(stream, buffer, parser, false, limits);
    if (ec) {
      if (const auto refusal = refusal_for(ec)) {
        http::response<http::string_body> response{refusal->first, 11};
        response.body() = dump_json({{"error", refusal->second}});
        response.keep_alive(false);
        co_await write_reply(stream, response, parser.is_header_done() && parser.get().method() == http::verb::head,
                             limits, ec);
        if (!ec) co_await drain(stream, limits);
      }
      co_return;
    }
    const auto& request = parser.get();
    const bool head = request.method() == http::verb::head;
    const AdminReply reply = services.admin.handle(AdminRequest{
        head ? std::string("GET") : std::string(request.method_string()), std::string(request.target()), request.body()});
    http::response<http::string_body> response{static_cast<http::status>(reply.status), request.version()};
    response.body() = reply.body;
    response.keep_alive(request.keep_alive());
    co_await write_reply(stream, response, head, limits, ec);
    if (ec || !request.keep_alive()) co_return;
  }
}

awaitable<void> admin_accept_loop(Services& services, local::acceptor acceptor) {
  for (;;) {
    beast::error_code ec;
    asio::any_io_executor strand = asio::make_strand(acceptor.get_executor());
    local::socket socket = co_await acceptor.async_accept(strand, asio::redirect_error(use_awaitable, ec));
    if (ec == asio::error::operation_aborted) co_return;
    if (ec) continue;
    const auto executor = socket.get_executor();
    asio::co_spawn(executor, serve_admin(services, std::move(socket)), log_failure);
  }
}

// Whether a server answers on the socket file at `path`: a live one is
// another server's and must be left alone, while a refused connection means
// the file was left by a run that has ended.
std::expected<bool, std::string> socket_in_use(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), path.size());
  const int connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  const int error = errno;
  ::close(fd);
  if (connected == 0) return true;
  if (error == ECONNREFUSED || error == ENOENT) return false;
  return std::unexpected(std::string(std::strerror(error)));
}

}  // namespace

std::expected<void, std::string> start_admin_listener(asio::io_context& io, Services& services,
                                                      const std::filesystem::path& socket_path) {
  const std::string path = socket_path.string();
  const auto refuse = [&path](const std::string& why) {
    return std::unexpected("cannot open the admin socket " + path + ": " + why);
  };
  // The system keeps a socket's path in a fixed field; a longer one cannot
  // be bound at all.
  constexpr std::size_t kLongest = sizeof(sockaddr_un::sun_path) - 1;
  if (path.size() > kLongest) {
    return refuse("the path is " + std::to_string(path.size()) + " bytes long, more than the " +
                  std::to_string(kLongest) + " a Unix socket can hold");
  }
  const std::filesystem::path folder = socket_path.parent_path().empty() ? "." : socket_path.parent_path();
  std::error_code folder_error;
  if (!std::filesystem::is_directory(folder, folder_error)) {
    return refuse("the folder " + folder.string() + " does not exist");
  }
  struct stat existing {};
  if (::lstat(path.c_str(), &existing) == 0) {
    // A socket left by an earlier run is replaced; one a running server
    // listens on, or any other file, is not ours.
    if (!S_ISSOCK(existing.st_mode)) return std::unexpected(path + " exists and is not a socket");
    const auto in_use = socket_in_use(path);
    if (!in_use) return refuse(in_use.error());
    if (*in_use) return refuse("another server is listening on it");
    ::unlink(path.c_str());
  }
  local::acceptor acceptor(io);
  beast::error_code ec;
  acceptor.open(local(), ec);
  if (!ec) {
    // No moment where the socket exists with looser permissions.
    const mode_t previous = ::umask(0077);
    acceptor.bind(local::endpoint(socket_path.string()), ec);
    ::umask(previous);
  }
  if (!ec && ::chmod(socket_path.c_str(), 0600) != 0) ec = beast::error_code(errno, beast::system_category());
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return refuse(ec.message());
  asio::co_spawn(io, admin_accept_loop(services, std::move(acceptor)), log_failure);
  return {};
}

}  // namespace overlay_server
