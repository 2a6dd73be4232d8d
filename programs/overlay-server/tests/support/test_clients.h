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
  // The clients' own address: any of 127.0.0.0/8 stands for another host.
  std::string source = "127.0.0.1";

  Endpoint from(std::string address) const {
    Endpoint copy = *this;
    copy.source = std::move(address);
    return copy;
  }
};

HttpReply https_request(const Endpoint& endpoint, const HttpRequest& request, std::chrono::milliseconds timeout = 10s);
HttpReply https_get(const Endpoint& endpoint, const std::string& target,
                    std::vector<std::pair<std::string, std::string>> headers = {});

HttpReply admin_request(const std::filesystem::path& socket, const std::string& method, const std::string& target,
                        const std::string& body = {});

// Writes `bytes` to the admin socket, ends the sending side and answers
// everything read back until the server closes (or the deadline).
std::string admin_raw_exchange(const std::filesystem::path& socket, const std::string& bytes,
                               std::chrono::milliseconds timeout = 10s);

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
  // A small fixed receive buffer (set before connect()): a page that stops
  // reading then holds back the server after a little data, not megabytes.
  void limit_receive_buffer(int bytes) { receive_buffer_ = bytes; }
  // True once the WebSocket handshake succeeded. `headers` go with the
  // upgrade request (a studio's Authorization).
  bool connect(const std::string& target, std::chrono::milliseconds timeout = 10s,
               std::vector<std::pair<std::string, std::string>> headers = {});
  // The status the server answered the last upgrade with (101 when open,
  // 0 when no answer came).
  unsigned upgrade_status() const { return upgrade_status_; }
  WsEvent next(std::chrono::milliseconds timeout = 10s);
  bool send_text(const std::string& text, std::chrono::milliseconds timeout = 10s);
  bool send_ping(const std::string& payload, std::chrono::milliseconds timeout = 10s);
  // The closing handshake from the page's side: true once the server
  // answered with its close frame and the connection ended cleanly.
  bool close(std::chrono::milliseconds timeout = 10s);
  // Payloads of the pongs seen so far, and how many messages had come
  // before each one.
  struct Pong {
    std::string payload;
    std::size_t after_messages = 0;
  };
  const std::vector<Pong>& pongs() const { return pongs_; }
  std::size_t pings_received() const { return pings_; }

 private:
  Endpoint endpoint_;
  boost::asio::io_context io_;
  boost::asio::ssl::context tls_;
  std::unique_ptr<boost::beast::websocket::stream<boost::beast::ssl_stream<boost::beast::tcp_stream>>> ws_;
  boost::beast::flat_buffer buffer_;
  int receive_buffer_ = 0;
  unsigned upgrade_status_ = 0;
  std::size_t messages_ = 0;
  std::size_t pings_ = 0;
  std::vector<Pong> pongs_;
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
  // Sends `bytes` one at a time, `every` apart and then again from the
  // start, the way a slow-loris client holds a request open; true when the
  // server closes the connection before the deadline.
  bool trickle_until_closed(const std::string& bytes, std::chrono::milliseconds every,
                            std::chrono::milliseconds timeout);

 private:
  Endpoint endpoint_;
  boost::asio::io_context io_;
  boost::asio::ssl::context tls_;
  std::unique_ptr<boost::beast::ssl_stream<boost::beast::tcp_stream>> stream_;
  boost::beast::flat_buffer buffer_;
};

// A bare TCP connection that sends nothing: a client stuck before its TLS
// handshake, or one of a flood of idle sockets.
class TcpConnection {
 public:
  // Connects from `source` to loopback `port`; open() tells whether it did.
  TcpConnection(const std::string& source, std::uint16_t port);
  ~TcpConnection();
  TcpConnection(TcpConnection&& other) noexcept;
  TcpConnection& operator=(TcpConnection&&) = delete;

  bool open() const { return fd_ >= 0; }
  // True once the server closed or reset the connection; never blocks.
  bool closed_by_server() const;
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

// Waits until at least `count` of `connections` were closed by the server,
// or the deadline passes; answers how many were.
std::size_t wait_for_closed(const std::vector<TcpConnection>& connections, std::size_t count,
                            std::chrono::milliseconds timeout);

}  // namespace overlay_server::testing
