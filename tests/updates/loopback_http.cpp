/*
 * Serves prepared replies over plain HTTP on a loopback port. One thread accepts connections and
 * gives each a thread of its own, which reads the request head, looks up the target and writes the
 * reply. The routes and the request log share one mutex, so a test can change or read them while
 * requests run.
 */
#include "loopback_http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

namespace brindle::testing {

namespace {

bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // send may take only part of the data, hence the loop. MSG_NOSIGNAL makes a client that hung
    // up a failed send instead of a SIGPIPE that would end the test process.
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 302: return "Found";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
  }
}

}  // namespace

LoopbackHttp::LoopbackHttp() {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free one, which getsockname reads back below.
  addr.sin_port = 0;
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener_, 16) != 0)
    throw std::runtime_error("loopback server: cannot listen");
  socklen_t len = sizeof addr;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

LoopbackHttp::~LoopbackHttp() {
  stopping_ = true;
  // Joined first because the acceptor adds to connections_, which must not grow during the next
  // loop. A pause callback that still blocks would hold up the destructor.
  acceptor_.join();
  for (auto& t : connections_) t.join();
  ::close(listener_);
}

void LoopbackHttp::serve(const std::string& target, HttpReply reply) {
  std::lock_guard lock(mutex_);
  routes_[target] = std::move(reply);
}

std::string LoopbackHttp::url(std::string_view target) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(target);
}

std::vector<std::string> LoopbackHttp::requests() {
  std::lock_guard lock(mutex_);
  return requests_;
}

void LoopbackHttp::accept_loop() {
  while (!stopping_) {
    pollfd p{listener_, POLLIN, 0};
    // The 50 ms timeout lets the loop notice stopping_ when no client connects.
    if (::poll(&p, 1, 50) <= 0) continue;
    int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    connections_.emplace_back([this, fd] {
      answer(fd);
      ::close(fd);
    });
  }
}

void LoopbackHttp::answer(int fd) {
  std::string request;
  char buffer[4096];
  while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return;
    request.append(buffer, static_cast<std::size_t>(n));
  }
  // "GET /target HTTP/1.1"
  auto first_space = request.find(' ');
  auto second_space = request.find(' ', first_space + 1);
  if (first_space == std::string::npos || second_space == std::string::npos) return;
  std::string target = request.substr(first_space + 1, second_space - first_space - 1);

  HttpReply reply;
  {
    // The reply is copied so that the mutex is free during sending, and a pause callback may call
    // serve or requests.
    std::lock_guard lock(mutex_);
    requests_.push_back(target);
    auto it = routes_.find(target);
    if (it == routes_.end()) reply.status = 404;
    else reply = it->second;
  }

  std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason(reply.status) + "\r\n";
  if (reply.announce_length) head += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
  for (const auto& h : reply.headers) head += h + "\r\n";
  head += "Connection: close\r\n\r\n";
  if (!send_all(fd, head)) return;

  std::string_view body = reply.body;
  std::size_t sent = 0;
  const std::size_t piece = reply.piece ? reply.piece : std::max<std::size_t>(body.size(), 1);
  while (sent < body.size()) {
    std::size_t n = std::min(piece, body.size() - sent);
    // Shortens the write so that sent lands exactly on pause_after, as the equality test below
    // needs. With a body of 10, piece 4 and pause_after 6, the writes are 4, 2 and 4, with the
    // pause after the second.
    if (reply.pause && sent < reply.pause_after) n = std::min(n, reply.pause_after - sent);
    if (!send_all(fd, body.substr(sent, n))) return;
    sent += n;
    if (reply.pause && sent == reply.pause_after) reply.pause();
  }
  ::shutdown(fd, SHUT_WR);
}

}  // namespace brindle::testing
