#pragma once
// Clients the end-to-end tests drive the server with: HTTPS requests that
// verify the server's certificate for the overlay host, WSS feeds, a bare
// TLS connection for the limits, and HTTP over the admin socket. Every wait
// has a deadline, so a server that hangs fails the test instead of hanging it.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace overlay_server::testing {

using namespace std::chrono_literals;

struct HttpReply {
  bool complete = false;  // a whole response arrived
  unsigned status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;

  std::string header(const std::string& lower_name) const;
};

struct HttpRequest {
  std::string method = "GET";
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

struct Endpoint {
  std::uint16_t port = 0;
  std::string cert_pem;  // trusted as the only anchor
  std::string host;      // SNI, Host and the name the certificate must carry
};

HttpReply https_request(const Endpoint& endpoint, const HttpRequest& request, std::chrono::milliseconds timeout = 10s);
HttpReply https_get(const Endpoint& endpoint, const std::string& target,
                    std::vector<std::pair<std::string, std::string>> headers = {});

HttpReply admin_request(const std::filesystem::path& socket, const std::string& method, const std::string& target,
                        const std::string& body = {});

struct WsEvent {
  enum class Kind { message, closed, error, timeout };
  Kind kind = Kind::timeout;
  std::string text;
  int close_code = 0;
};

class WsClient {
 public:
  explicit WsClient(Endpoint endpoint);
  ~WsClient();
  // True once the WebSocket handshake succeeded.
  bool connect(const std::string& target, std::chrono::milliseconds timeout = 10s);
  WsEvent next(std::chrono::milliseconds timeout = 10s);
  bool send_text(const std::string& text, std::chrono::milliseconds timeout = 10s);

 private:
  Endpoint endpoint_;
  boost::asio::io_context io_;
  boost::asio::ssl::context tls_;
  std::unique_ptr<boost::beast::websocket::stream<boost::beast::ssl_stream<boost::beast::tcp_stream>>> ws_;
  boost::beast::flat_buffer buffer_;
};

// A TLS connection that sends raw bytes: for idle connections, the
// connection cap and oversized requests.
class TlsConnection {
 public:
  explicit TlsConnection(Endpoint endpoint);
  ~TlsConnection();
  // True once the TLS handshake succeeded.
  bool open(std::chrono::milliseconds timeout = 10s);
  bool write(const std::string& bytes, std::chrono::milliseconds timeout = 10s);
  // Reads one HTTP response.
  HttpReply read_response(std::chrono::milliseconds timeout = 10s);
  // True when the server closes the connection before the deadline.
  bool closed_by_server(std::chrono::milliseconds timeout);

 private:
  Endpoint endpoint_;
  boost::asio::io_context io_;
  boost::asio::ssl::context tls_;
  std::unique_ptr<boost::beast::ssl_stream<boost::beast::tcp_stream>> stream_;
  boost::beast::flat_buffer buffer_;
};

}  // namespace overlay_server::testing
