#pragma once
// A loopback HTTP server standing in for a game's webhook receiver: it
// records every request and answers with what the test set for its path
// (200 by default, a redirect, or no answer until released).
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace vey::test {

struct ReceivedCall {
  std::string method;
  std::string target;
  std::string host;
  std::string content_type;
  std::string body;
};

struct Answer {
  int status = 200;
  std::string location;  // a Location header, for redirects
  bool hold = false;     // no answer until release()
};

class WebhookReceiver {
 public:
  WebhookReceiver();
  ~WebhookReceiver();
  WebhookReceiver(const WebhookReceiver&) = delete;

  std::uint16_t port() const { return port_; }
  std::string url(const std::string& path) const;

  void answer(const std::string& target, Answer answer);
  // Answers every held request with 200.
  void release();

  // Waits until `count` calls in all have arrived; false on time-out.
  bool wait_for_calls(std::size_t count);
  // Waits until `count` held requests are waiting.
  bool wait_for_held(std::size_t count);
  std::vector<ReceivedCall> calls() const;
  std::size_t calls_count() const;
  // Waits until `count` connections ended while a request of theirs was held.
  bool wait_for_abandoned(std::size_t count);

  class Session;

 private:
  void accept();

  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, Answer> answers_;
  std::vector<ReceivedCall> calls_;
  std::vector<std::function<void()>> held_;
  std::vector<std::weak_ptr<Session>> sessions_;
  std::size_t abandoned_ = 0;
  std::thread thread_;

  friend class Session;
};

}  // namespace vey::test
