#pragma once
// A tiny HTTP/1.1 server on 127.0.0.1 for the updater's tests: one answer per
// path, each connection closed after its answer. Bodies can be sent in pieces
// and paused half-way, so a test can act while a download is running.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace brindle::testing {

struct HttpReply {
  int status = 200;
  std::string body;
  bool announce_length = true;       // false: no Content-Length, the body ends when the connection does
  std::vector<std::string> headers;  // extra "Name: value" lines
  std::size_t piece = 0;             // send the body in writes of this size (0: one write)
  std::size_t pause_after = 0;       // with `pause`: bytes sent before it is called
  std::function<void()> pause;
};

class LoopbackHttp {
 public:
  LoopbackHttp();
  ~LoopbackHttp();
  LoopbackHttp(const LoopbackHttp&) = delete;
  LoopbackHttp& operator=(const LoopbackHttp&) = delete;

  void serve(const std::string& target, HttpReply reply);  // target: path and query as requested
  std::string url(std::string_view target) const;
  std::uint16_t port() const { return port_; }
  std::vector<std::string> requests();  // request targets, in order of arrival

 private:
  void accept_loop();
  void answer(int fd);

  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::map<std::string, HttpReply> routes_;
  std::vector<std::string> requests_;
  std::vector<std::thread> connections_;
  std::thread acceptor_;
};

}  // namespace brindle::testing
