#pragma once
// The game link: a TCP listener on 127.0.0.1 that the game-side plug-in of a
// supported game joins, speaking JSON lines (one object per line, at most
// 64 KiB). The README's "Game link" section describes the exchange. This
// class only moves lines; what they mean to the profile is GameSync's
// business. Its work runs on the engine's io_context thread; its calls may
// come from any thread.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>

#include "json_util.h"

namespace vey::effects {

struct GameHello {
  std::string instance_id;
  std::string game_name;
  std::string game_version;
};

struct GameLinkCallbacks {
  std::function<void(const GameHello& hello)> joined;
  std::function<void(const std::string& instance_id)> left;
  // Every object a game sends after its hello.
  std::function<void(const std::string& instance_id, const json& message)> message;
};

inline constexpr std::size_t kMaxGameLineBytes = 64 * 1024;
inline constexpr std::size_t kMaxGameConnections = 16;

class GameLink {
 public:
  GameLink(boost::asio::io_context& io, GameLinkCallbacks callbacks);
  ~GameLink();
  GameLink(const GameLink&) = delete;
  GameLink& operator=(const GameLink&) = delete;

  // Listens on 127.0.0.1 at `port` (0: any free port); the port bound, or
  // false when it is taken.
  std::expected<std::uint16_t, std::string> listen(std::uint16_t port);
  // Closes the listener and every game's connection (no "left" is reported).
  void close();
  // Sends one object to a game that said hello; dropped when it is gone.
  void send(const std::string& instance_id, const json& message);

  struct State;  // game_link.cpp

 private:
  std::shared_ptr<State> state_;
};

}  // namespace vey::effects
