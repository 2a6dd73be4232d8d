#pragma once
// The studio's end of the overlay server's feed socket
// ("/publish/<streamer>/feed", see the server's publish_api.h): follows and
// cards leave as one message per batch and each message gets one small ack,
// without an HTTPS request and a key check per batch.
//
// Used by the publisher's single worker thread only: every call runs the
// socket's own I/O until it is done or its time is up, so that the worker
// keeps its simple one-thing-at-a-time order. Between calls nothing runs;
// keep_alive() lets the socket answer the server's pings while idle. The
// key travels in the upgrade's Authorization header only, never logged.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "https_client.h"

namespace vey::overlays {

class PublishSocket {
 public:
  PublishSocket();
  ~PublishSocket();
  PublishSocket(const PublishSocket&) = delete;
  PublishSocket& operator=(const PublishSocket&) = delete;

  // Opens `target.base_url` + `path` (wss under https, ws under http) with
  // `target.key`. Answers 101 once open; otherwise the status the server
  // answered the upgrade with, or 0 when there was no answer at all.
  long open(const HttpsTarget& target, const std::string& path, std::chrono::milliseconds limit,
            const std::atomic<bool>* cancel);
  bool is_open() const;
  // What it was opened for (address, path, key and trusted certificate), to
  // tell when a changed configuration needs another socket.
  const std::string& opened_for() const { return opened_for_; }
  static std::string identity(const HttpsTarget& target, const std::string& path) {
    return target.base_url + path + "\n" + target.key + "\n" + target.ca_file;
  }

  // Sends one text message and waits for the next message the server sends
  // (its ack). Nothing when the socket broke or the time ran out; the
  // socket is then closed, and close_code() tells the server's close code
  // if it sent one.
  std::optional<std::string> exchange(std::string_view message, std::chrono::milliseconds limit,
                                      const std::atomic<bool>* cancel);
  std::optional<std::uint16_t> close_code() const { return close_code_; }

  // While idle: answers the server's pings and notices a socket it closed.
  void keep_alive();
  // An orderly close, briefly; the socket is gone afterwards either way.
  void close();

 private:
  struct Tls;
  struct Impl;
  std::shared_ptr<Tls> tls_;
  std::unique_ptr<Impl> impl_;
  std::string opened_for_;
  std::optional<std::uint16_t> close_code_;
};

}  // namespace vey::overlays
