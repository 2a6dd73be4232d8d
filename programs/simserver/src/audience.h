#pragma once
// The fake audience of a rehearsal: who likes, chats, follows and sends
// gifts, what they write and which gifts they send.
#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <string_view>

namespace simserver {

// Who a viewer is to the streamer, as TikTok tells it with each event; the
// voice chat's filters read it. 0 means none for the level and the rank.
struct Viewer {
  std::string username;
  std::string nickname;
  bool follower = false;
  bool subscriber = false;
  bool moderator = false;
  std::uint32_t team_level = 0;
  std::uint32_t top_gifter_rank = 0;
};

struct Gift {
  std::uint32_t id;
  std::string_view name;
  std::uint32_t coins;
  std::uint32_t weight;  // how often it is picked relative to the others
};

std::span<const Gift> gift_catalogue();
std::span<const std::string_view> chat_lines();

// Picks viewers, lines and gifts from a seeded generator. The mapping from
// raw generator output to a choice is ours (modulo), not a library
// distribution, so a given seed plays the same audience everywhere.
class Audience {
 public:
  explicit Audience(std::uint32_t seed) : engine_(seed) {}

  Viewer viewer();
  std::string_view chat_line();
  const Gift& gift();
  std::uint32_t gift_repeat();

 private:
  std::uint32_t below(std::uint32_t bound) { return static_cast<std::uint32_t>(engine_() % bound); }
  std::mt19937 engine_;
};

}  // namespace simserver
