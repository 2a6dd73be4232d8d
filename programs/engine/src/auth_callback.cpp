/*
 * Accepts loopback connections and answers one HTTP request on each. A Listener accepts and starts
 * a Connection per socket; the Connection reads the request header, has parse_callback_target pick
 * out the query, and lets the handler's verdict choose the page. Both classes stay alive through
 * the shared pointers held by their pending operations. The state that changes after opening is
 * touched on the io_context's thread.
 */
#include "auth_callback.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <chrono>

#include "texts.h"

namespace vey {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes "a%2Fb+c" to "a/b c". A percent sign without two hexadecimal digits after it is kept as
// it stands, so malformed input never fails.
std::string form_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out.push_back(' ');
    } else if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(tcp::socket socket, CallbackListener::Handler handler)
      : stream_(std::move(socket)), handler_(std::move(handler)) {}

  void start() {
    // A request that announces a body fails the read, and the connection then ends without an
    // answer.
    parser_.body_limit(0);
    parser_.header_limit(16 * 1024);
    // The deadline is set once and not renewed, so reading and answering share the same ten
    // seconds and a silent client cannot hold the connection.
    stream_.expires_after(std::chrono::seconds(10));
    http::async_read(stream_, buffer_, parser_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return;
      self->answer();
    });
  }

 private:
  void answer() {
    const auto& request = parser_.get();
    const std::string target(request.target());
    const auto query = parse_callback_target(target);
    // async_write refers to the response until it completes, so the completion handler holds a
    // share of it.
    auto response = std::make_shared<http::response<http::string_body>>();
    response->version(request.version());
    response->set(http::field::content_type, "text/html; charset=utf-8");
    response->set(http::field::cache_control, "no-store");
    response->set(http::field::connection, "close");
    if (query && request.method() == http::verb::get) {
      // The handler runs before anything is sent, because its verdict decides status and page. A
      // wrong path or a method other than GET gets a 404 and never reaches it.
      const CallbackVerdict verdict = handler_ ? handler_(*query) : CallbackVerdict::Refused;
      if (verdict == CallbackVerdict::Accepted) {
        response->result(http::status::ok);
        response->body() = std::string(texts::kCallbackPage);
      } else {
        response->result(http::status::bad_request);
        response->body() = std::string(texts::kCallbackRefusedPage);
      }
    } else {
      response->result(http::status::not_found);
    }
    response->prepare_payload();
    http::async_write(stream_, *response, [self = shared_from_this(), response](beast::error_code, std::size_t) {
      beast::error_code ignored;
      self->stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    });
  }

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  http::request_parser<http::empty_body> parser_;
  CallbackListener::Handler handler_;
};

class Listener final : public CallbackListener, public std::enable_shared_from_this<Listener> {
 public:
  Listener(asio::io_context& io, Handler handler) : io_(io), acceptor_(io), handler_(std::move(handler)) {}

  std::expected<void, std::string> bind() {
    beast::error_code ec;
    // Port 0 lets the system choose; the number it assigned is read back after listening.
    const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), 0);
    acceptor_.open(endpoint.protocol(), ec);
    if (!ec) acceptor_.bind(endpoint, ec);
    if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return std::unexpected(ec.message());
    port_ = acceptor_.local_endpoint(ec).port();
    if (ec || port_ == 0) return std::unexpected(std::string("no port"));
    return {};
  }

  // Separate from the constructor because shared_from_this works only once a shared_ptr owns the
  // object.
  void begin() {
    asio::post(io_, [self = shared_from_this()] { self->accept(); });
  }

  std::uint16_t port() const override { return port_; }

  // Posted so that closed_ and the acceptor change on the thread that accepts. Closing aborts the
  // pending accept, which releases the reference it held.
  void close() override {
    asio::post(io_, [self = shared_from_this()] {
      self->closed_ = true;
      beast::error_code ignored;
      self->acceptor_.close(ignored);
    });
  }

 private:
  void accept() {
    if (closed_) return;
    acceptor_.async_accept([self = shared_from_this()](beast::error_code ec, tcp::socket socket) {
      // An accept may already have succeeded when close runs, with its handler still queued;
      // closed_ catches that case, where no abort is reported.
      if (self->closed_ || ec == asio::error::operation_aborted) return;
      if (!ec) {
        // The handler runs only while this listener is open.
        std::weak_ptr<Listener> weak = self;
        // The weak pointer keeps a slow connection from prolonging the listener's life; once that
        // is gone or closed, the request is refused.
        auto handler = [weak](const CallbackQuery& query) {
          if (auto alive = weak.lock(); alive && !alive->closed_ && alive->handler_) return alive->handler_(query);
          return CallbackVerdict::Refused;
        };
        std::make_shared<Connection>(std::move(socket), std::move(handler))->start();
      }
      // One failed accept does not end the listening: the next is started either way.
      self->accept();
    });
  }

  asio::io_context& io_;
  tcp::acceptor acceptor_;
  Handler handler_;
  std::uint16_t port_ = 0;
  bool closed_ = false;
};

}  // namespace

// The path is compared undecoded. Without a question mark the result is an empty query, not
// nullopt.
std::optional<CallbackQuery> parse_callback_target(std::string_view target) {
  const std::size_t question = target.find('?');
  if (target.substr(0, question) != "/callback/") return std::nullopt;
  CallbackQuery out;
  if (question == std::string_view::npos) return out;
  std::string_view query = target.substr(question + 1);
  while (!query.empty()) {
    // Pairs are split before decoding, so an escaped "&" or "=" stays inside its value:
    // "state=x%3D1" gives "x=1". A key without "=" gets an empty value, a repeated key keeps its
    // last, and unknown keys are skipped.
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const std::size_t eq = pair.find('=');
    const std::string key = form_decode(pair.substr(0, eq));
    const std::string value = eq == std::string_view::npos ? std::string() : form_decode(pair.substr(eq + 1));
    if (key == "code") out.code = value;
    else if (key == "state") out.state = value;
    else if (key == "error") out.error = value;
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return out;
}

std::expected<std::shared_ptr<CallbackListener>, std::string> CallbackListener::open(asio::io_context& io,
                                                                                     Handler handler) {
  auto listener = std::make_shared<Listener>(io, std::move(handler));
  // The port is known as soon as bind succeeds, so the caller can use it before the first accept
  // has run.
  if (auto bound = listener->bind(); !bound) return std::unexpected(bound.error());
  listener->begin();
  return listener;
}

}  // namespace vey
