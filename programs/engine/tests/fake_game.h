#pragma once
// A game's plug-in as the tests play it: it joins the engine's game link on
// loopback and speaks JSON lines, one object a line.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include <sys/socket.h>
#include <sys/time.h>

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace vey::test {

// The game side: a plug-in that joins the link and speaks JSON lines.
class FakeGame {
 public:
  using json = nlohmann::json;

  explicit FakeGame(std::uint16_t port) : socket_(io_) {
    socket_.connect({boost::asio::ip::make_address("127.0.0.1"), port});
    // A read that waits longer than this fails the test instead of hanging it.
    const timeval deadline{15, 0};
    ::setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &deadline, sizeof deadline);
  }
  void send_line(const std::string& line) { boost::asio::write(socket_, boost::asio::buffer(line + "\n")); }
  void send(const json& message) { send_line(message.dump()); }
  void hello(const std::string& id, const std::string& game = "Forest", const std::string& version = "1.2") {
    send({{"type", "hello"}, {"instanceId", id}, {"gameName", game}, {"gameVersion", version}});
  }
  // The next line from the engine; nullopt once the link is closed.
  std::optional<json> next() {
    boost::system::error_code ec;
    const std::size_t size = boost::asio::read_until(socket_, buffer_, '\n', ec);
    if (ec) return std::nullopt;
    std::string line(boost::asio::buffers_begin(buffer_.data()), boost::asio::buffers_begin(buffer_.data()) + size);
    buffer_.consume(size);
    return json::parse(line);
  }

 private:
  boost::asio::io_context io_;
  boost::asio::ip::tcp::socket socket_;
  boost::asio::streambuf buffer_;
};

}  // namespace vey::test
