/*
 * Sends JSON requests over one persistent HTTP/1.1 connection, opened by the first request and
 * reused until it fails, the server declines to keep it alive or disconnect() drops it. Whichever
 * of the two stream pointers is set tells both that a connection exists and which transport
 * carries it, so request() looks at them before connecting and again to choose where to write and
 * read.
 */
#include "points_client.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <stdexcept>

namespace points::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

struct Client::Impl {
  std::string host;
  unsigned short port;
  std::optional<std::string> ca_pem;
  // Declared ahead of the sockets so that it is destroyed after them; a socket must not outlive
  // its io_context.
  asio::io_context io;
  std::optional<asio::ssl::context> tls;
  std::unique_ptr<tcp::socket> plain;
  std::unique_ptr<asio::ssl::stream<tcp::socket>> secure;
  // Kept between requests because a read may take in bytes past the end of one response. connect()
  // empties it, so leftovers of an old connection are not parsed as an answer on a new one.
  beast::flat_buffer buffer;

  void connect() {
    tcp::resolver resolver(io);
    const auto endpoints = resolver.resolve(host, std::to_string(port));
    buffer.clear();
    if (!ca_pem) {
      plain = std::make_unique<tcp::socket>(io);
      asio::connect(*plain, endpoints);
      plain->set_option(tcp::no_delay(true));
      return;
    }
    if (!tls) {
      tls.emplace(asio::ssl::context::tls_client);
      tls->add_certificate_authority(asio::buffer(*ca_pem));
      tls->set_verify_mode(asio::ssl::verify_peer);
    }
    secure = std::make_unique<asio::ssl::stream<tcp::socket>>(io, *tls);
    asio::connect(secure->next_layer(), endpoints);
    secure->next_layer().set_option(tcp::no_delay(true));
    // Must be set before the handshake. Without it a certificate that chains to ca_pem but names
    // another host would pass.
    secure->set_verify_callback(asio::ssl::host_name_verification(host));
    secure->handshake(asio::ssl::stream_base::client);
  }
};

Client::Client(std::string host, unsigned short port, std::optional<std::string> ca_pem)
    : impl_(std::make_unique<Impl>()) {
  impl_->host = std::move(host);
  impl_->port = port;
  impl_->ca_pem = std::move(ca_pem);
}

Client::~Client() = default;

void Client::disconnect() {
  impl_->plain.reset();
  impl_->secure.reset();
}

Response Client::request(const std::string& method, const std::string& target, const std::string& key,
                         const std::optional<json>& body) {
  if (!impl_->plain && !impl_->secure) impl_->connect();
  http::request<http::string_body> req{http::string_to_verb(method), target, 11};
  req.set(http::field::host, impl_->host);
  if (!key.empty()) req.set(http::field::authorization, "Bearer " + key);
  if (body) {
    req.set(http::field::content_type, "application/json");
    req.body() = body->dump();
  }
  req.keep_alive(true);
  // Derives Content-Length from the body, so it has to come after the body is set.
  req.prepare_payload();
  http::response<http::string_body> res;
  beast::error_code ec;
  if (impl_->plain) {
    http::write(*impl_->plain, req, ec);
    if (!ec) http::read(*impl_->plain, impl_->buffer, res, ec);
  } else {
    http::write(*impl_->secure, req, ec);
    if (!ec) http::read(*impl_->secure, impl_->buffer, res, ec);
  }
  if (ec) {
    disconnect();
    throw std::runtime_error("points server connection: " + ec.message());
  }
  if (!res.keep_alive()) disconnect();
  Response out;
  out.status = static_cast<int>(res.result_int());
  // With exceptions off, a body that is not JSON, an empty one included, becomes a discarded
  // value, and the caller still gets the status.
  out.body = json::parse(res.body(), nullptr, false);
  return out;
}

}  // namespace points::testing
