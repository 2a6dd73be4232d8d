#pragma once
// Reading a request under the connection's deadlines, for both listeners.
// A place on the server is held only by a client that is making progress:
// a new connection must send its first request promptly, a kept-alive one
// may rest between requests, and a request once begun must arrive whole in
// time, however steadily its bytes trickle in.
#include <algorithm>
#include <optional>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "options.h"

namespace overlay_server {

// Reads one request into `parser`. `on_header(parser)` runs once the header
// is in and before any of the body is read: it may answer the body limit that
// this request deserves (its route and credentials are known by then). A
// declared length over it fails at once, before a byte of the body is read. `prompt` asks for the whole request
// within the request time (at most the idle time) from now, with no idle
// wait first: the first request of a public connection. The stream's lowest
// layer must be a beast::basic_stream.
template <class Stream, class Parser, class OnHeader>
boost::asio::awaitable<boost::beast::error_code> read_request(Stream& stream, boost::beast::flat_buffer& buffer,
                                                              Parser& parser, bool prompt, const Limits& limits,
                                                              OnHeader on_header) {
  namespace asio = boost::asio;
  boost::beast::error_code ec;
  auto& lowest = boost::beast::get_lowest_layer(stream);
  if (prompt) {
    lowest.expires_after(std::min(limits.request_timeout, limits.idle_timeout));
  } else {
    if (buffer.size() == 0) {
      // Between requests: wait for the next one to begin.
      lowest.expires_after(limits.idle_timeout);
      const std::size_t n =
          co_await stream.async_read_some(buffer.prepare(1024), asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return ec;
      buffer.commit(n);
    }
    lowest.expires_after(limits.request_timeout);
  }
  co_await boost::beast::http::async_read_header(stream, buffer, parser,
                                                 asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return ec;
  if (const std::optional<std::size_t> body_limit = on_header(parser)) {
    if (const auto length = parser.content_length(); length && *length > *body_limit) {
      co_return boost::beast::http::error::body_limit;
    }
    parser.body_limit(*body_limit);
  }
  if (!parser.is_done()) {
    co_await boost::beast::http::async_read(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
  }
  co_return ec;
}

// The same with the body limit the parser was given before the call (the
// admin socket), reading the whole request in one go as it always did.
template <class Stream, class Parser>
boost::asio::awaitable<boost::beast::error_code> read_request(Stream& stream, boost::beast::flat_buffer& buffer,
                                                              Parser& parser, bool prompt, const Limits& limits) {
  namespace asio = boost::asio;
  boost::beast::error_code ec;
  auto& lowest = boost::beast::get_lowest_layer(stream);
  if (prompt) {
    lowest.expires_after(std::min(limits.request_timeout, limits.idle_timeout));
  } else {
    if (buffer.size() == 0) {
      lowest.expires_after(limits.idle_timeout);
      const std::size_t n =
          co_await stream.async_read_some(buffer.prepare(1024), asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return ec;
      buffer.commit(n);
    }
    lowest.expires_after(limits.request_timeout);
  }
  co_await boost::beast::http::async_read(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
  co_return ec;
}

}  // namespace overlay_server
