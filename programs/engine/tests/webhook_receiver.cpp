/*
 * Runs a small HTTP server on the loopback address that records incoming requests and gives each
 * target the answer a test has set, or holds the request open. Each accepted connection gets a
 * Session that loops through read, handle and respond on the receiver's own thread. Test threads
 * share the recorded calls, answers, held replies and abandoned count with it under mutex_, and
 * are woken through changed_. A held request stays open until release() or until its caller hangs
 * up.
 */
#include "webhook_receiver.h"

#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "engine_process.h"

namespace vey::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// Kept alive by its pending handlers and by its entry in held_; the receiver's own list holds weak
// references only.
class WebhookReceiver::Session : public std::enable_shared_from_this<WebhookReceiver::Session> {
 public:
  Session(tcp::socket socket, WebhookReceiver& owner) : socket_(std::move(socket)), owner_(owner) {}

  void read() {
    request_ = {};
    http::async_read(socket_, buffer_, request_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) {
        self->closed();
        return;
      }
      self->handle();
    });
  }

  void close() {
    beast::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
  }

 private:
  void handle() {
    ReceivedCall call{std::string(request_.method_string()), std::string(request_.target()),
                      std::string(request_[http::field::host]), std::string(request_[http::field::content_type]),
                      request_.body()};
    Answer answer;
    {
      // Recording, lookup and holding share one lock, so a concurrent release() either finds this
      // reply in held_ or has already cleared the hold.
      std::lock_guard lock(owner_.mutex_);
      owner_.calls_.push_back(call);
      if (const auto found = owner_.answers_.find(call.target); found != owner_.answers_.end()) answer = found->second;
      if (answer.hold) {
        holding_ = true;
        owner_.held_.push_back([self = shared_from_this()] {
          // release() runs on a test thread; posting brings the reply back to the thread that owns
          // the socket and holding_.
          asio::post(self->socket_.get_executor(), [self] {
            self->holding_ = false;
            self->respond(Answer{});
          });
        });
      }
    }
    owner_.changed_.notify_all();
    if (!answer.hold) {
      respond(answer);
      return;
    }
    // A caller that gives up on a held request closes its connection.
    socket_.async_wait(tcp::socket::wait_read, [self = shared_from_this()](beast::error_code ec) {
      // A hang-up makes the socket readable without an error; an error here means the wait itself
      // was cut short.
      if (!ec) self->closed();
    });
  }

  void respond(const Answer& answer) {
    response_ = {static_cast<http::status>(answer.status), 11};
    if (!answer.location.empty()) response_.set(http::field::location, answer.location);
    response_.body() = "ok";
    response_.keep_alive(request_.keep_alive());
    response_.prepare_payload();
    http::async_write(socket_, response_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return;
      self->read();
    });
  }

  void closed() {
    // Also reached after a release or between requests, when a closed connection is not an
    // abandoned call.
    if (!holding_) return;
    {
      std::lock_guard lock(owner_.mutex_);
      ++owner_.abandoned_;
    }
    owner_.changed_.notify_all();
  }

  tcp::socket socket_;
  WebhookReceiver& owner_;
  beast::flat_buffer buffer_;
  http::request<http::string_body> request_;
  // A member because the asynchronous write needs the message to outlive respond().
  http::response<http::string_body> response_;
  bool holding_ = false;
};

WebhookReceiver::WebhookReceiver() : acceptor_(io_) {
  // Port 0 lets the system pick a free one, which is read back after binding.
  const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  acceptor_.open(endpoint.protocol());
  acceptor_.set_option(asio::socket_base::reuse_address(true));
  acceptor_.bind(endpoint);
  acceptor_.listen();
  port_ = acceptor_.local_endpoint().port();
  // Queued before the thread starts, since run() returns at once when it has no work.
  accept();
  thread_ = std::thread([this] { io_.run(); });
}

WebhookReceiver::~WebhookReceiver() {
  // Closing everything on the server thread ends the pending operations, so run() returns and the
  // join can finish.
  asio::post(io_, [this] {
    beast::error_code ignored;
    acceptor_.close(ignored);
    for (auto& weak : sessions_) {
      if (auto session = weak.lock()) session->close();
    }
  });
  thread_.join();
}

std::string WebhookReceiver::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void WebhookReceiver::answer(const std::string& target, Answer answer) {
  std::lock_guard lock(mutex_);
  answers_[target] = answer;
}

void WebhookReceiver::release() {
  std::vector<std::function<void()>> held;
  {
    std::lock_guard lock(mutex_);
    // Taken out under the lock but called outside it. Clearing the hold flags lets later requests
    // be answered immediately.
    held.swap(held_);
    for (auto& [target, answer] : answers_) answer.hold = false;
  }
  for (auto& respond : held) respond();
}

void WebhookReceiver::accept() {
  acceptor_.async_accept([this](beast::error_code ec, tcp::socket socket) {
    if (ec) return;
    auto session = std::make_shared<Session>(std::move(socket), *this);
    sessions_.push_back(session);
    session->read();
    accept();
  });
}

bool WebhookReceiver::wait_for_calls(std::size_t count) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, kDeadline, [&] { return calls_.size() >= count; });
}

bool WebhookReceiver::wait_for_held(std::size_t count) {
  std::unique_lock lock(mutex_);
  // Counts replies held now, which release() empties, so wait before releasing. Returns false at
  // the deadline.
  return changed_.wait_for(lock, kDeadline, [&] { return held_.size() >= count; });
}

std::vector<ReceivedCall> WebhookReceiver::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::size_t WebhookReceiver::calls_count() const {
  std::lock_guard lock(mutex_);
  return calls_.size();
}

bool WebhookReceiver::wait_for_abandoned(std::size_t count) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, kDeadline, [&] { return abandoned_ >= count; });
}

}  // namespace vey::test
