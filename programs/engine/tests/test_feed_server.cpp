/*
 * Runs a WebSocket server whose sessions live on one background thread; calls from the test post
 * their work there instead of touching a session directly. A connection becomes the current client
 * once its handshake is done, replacing the one before. The client count crosses threads under a
 * mutex, and a test should wait on it before sending, since a frame posted with no current client
 * is dropped.
 */
#include "test_feed_server.h"

#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <deque>

#include "engine_process.h"

namespace vey::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// Pending handlers hold a shared pointer to the session, so it outlives the server's own reference
// until they have finished.
class TestFeedServer::Session : public std::enable_shared_from_this<TestFeedServer::Session> {
 public:
  explicit Session(tcp::socket socket) : ws_(std::move(socket)) {}

  template <typename Ready>
  void start(Ready ready) {
    ws_.async_accept([self = shared_from_this(), ready](beast::error_code ec) {
      if (ec) return;
      ready();
      self->read();
    });
  }

  void send(std::string text) {
    queue_.push_back(std::move(text));
    // Beast allows one write at a time. A size of 1 means none is running; otherwise the running
    // chain reaches the new frame later. The front string stays queued until its write completes,
    // as the buffer points into it.
    if (queue_.size() == 1) write();
  }

  void drop() {
    beast::error_code ignored;
    // Closes the TCP socket without a WebSocket close frame, so the peer sees a broken connection.
    // Pending operations end with an error and release the session.
    beast::get_lowest_layer(ws_).close(ignored);
  }

 private:
  void read() {
    ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return;
      self->buffer_.consume(self->buffer_.size());
      self->read();
    });
  }

  void write() {
    ws_.text(true);
    ws_.async_write(asio::buffer(queue_.front()), [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return;
      self->queue_.pop_front();
      if (!self->queue_.empty()) self->write();
    });
  }

  websocket::stream<tcp::socket> ws_;
  beast::flat_buffer buffer_;
  std::deque<std::string> queue_;
};

TestFeedServer::TestFeedServer(std::uint16_t port) : acceptor_(io_) {
  const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), port);
  acceptor_.open(endpoint.protocol());
  acceptor_.set_option(asio::socket_base::reuse_address(true));
  acceptor_.bind(endpoint);
  acceptor_.listen();
  port_ = acceptor_.local_endpoint().port();
  // The first accept is queued before the thread starts; with no work pending, run() would return
  // at once.
  accept();
  thread_ = std::thread([this] { io_.run(); });
}

TestFeedServer::~TestFeedServer() {
  asio::post(io_, [this] {
    beast::error_code ignored;
    acceptor_.close(ignored);
    if (current_) current_->drop();
    current_.reset();
    io_.stop();
  });
  thread_.join();
}

void TestFeedServer::accept() {
  acceptor_.async_accept([this](beast::error_code ec, tcp::socket socket) {
    if (ec) return;
    auto session = std::make_shared<Session>(std::move(socket));
    session->start([this, session] {
      // Set before the count goes up, so a test woken by the count can send and reach this client.
      current_ = session;
      std::lock_guard lock(mutex_);
      ++clients_;
      accepted_.notify_all();
    });
    accept();
  });
}

bool TestFeedServer::wait_for_clients(int count) {
  std::unique_lock lock(mutex_);
  // The count never goes down, so after a reconnect a test waits for 2, not 1.
  return accepted_.wait_for(lock, kDeadline, [&] { return clients_ >= count; });
}

void TestFeedServer::send(const std::string& text) {
  asio::post(io_, [this, text] {
    if (current_) current_->send(text);
  });
}

void TestFeedServer::drop_client() {
  asio::post(io_, [this] {
    if (current_) current_->drop();
    current_.reset();
  });
}

std::uint16_t free_loopback_port() {
  asio::io_context io;
  tcp::acceptor probe(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  return probe.local_endpoint().port();
}

}  // namespace vey::test
