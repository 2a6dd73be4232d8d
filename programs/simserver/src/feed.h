#pragma once
// Where the generated events go: the WebSocket listener in the program, a
// recording fake in tests of the session.
#include <expected>
#include <memory>
#include <string>

#include "endpoint.h"

namespace simserver {

enum class FeedProblem {
  port_in_use,
  listen_failed,
};

class Feed {
 public:
  virtual ~Feed() = default;
  // Listens on the address, closing any earlier listener first.
  virtual std::expected<void, FeedProblem> open(const ListenAddress& address) = 0;
  // Closes the listener and every client.
  virtual void close() = 0;
  // Sends one text frame to every connected client.
  virtual void send(std::shared_ptr<const std::string> frame) = 0;
};

class LineOutput {
 public:
  virtual ~LineOutput() = default;
  virtual void write_line(std::string_view line) = 0;
};

}  // namespace simserver
