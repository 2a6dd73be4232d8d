#pragma once
// A plain client of the points server for the tests and the benchmark: one
// keep-alive connection, HTTPS verified against a given certificate or
// plain HTTP on loopback.
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace points::testing {

using json = nlohmann::json;

struct Response {
  int status = 0;
  json body;
};

class Client {
 public:
  // `ca_pem`: the certificate to trust; nothing → plain HTTP.
  Client(std::string host, unsigned short port, std::optional<std::string> ca_pem = std::nullopt);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Sends one request (connecting first when needed); throws
  // std::runtime_error when the connection fails or breaks.
  Response request(const std::string& method, const std::string& target, const std::string& key,
                   const std::optional<json>& body = std::nullopt);

  void disconnect();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace points::testing
