#pragma once
// What the overlays show of the current live, computed from its events: the
// two leader boards, the likes total, the top gift and the chat commands that
// ask for a viewer card. Pure data: the engine feeds events in and publishes
// what comes out.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "json_util.h"

namespace vey::overlays {

// Most rows a board publishes: the pages show at most 100 (`maxViewers`).
inline constexpr std::size_t kMaxBoardRows = 100;

// One ranking: viewers by a growing amount (likes or coins). Equal amounts
// keep the order in which the viewers reached them: the first to get there
// stays ahead.
class Board {
 public:
  void add(std::string_view username, std::string_view nickname, std::uint64_t amount);
  void clear();
  std::uint64_t amount_of(std::string_view username) const;
  // [{username, nickname, <metric>: decimal text, avatar}], best first.
  json rows(const char* metric, std::size_t limit = kMaxBoardRows) const;

 private:
  struct Entry {
    std::string nickname;
    std::uint64_t amount = 0;
    std::uint64_t reached = 0;  // when it reached its amount (an event counter)
  };
  std::unordered_map<std::string, Entry> entries_;
  std::uint64_t clock_ = 0;
};

// The most valuable single gift of the live. A later gift of the same value
// does not take the place: the first sender keeps it.
struct TopGift {
  std::string id;
  std::string username;
  std::string nickname;
  std::string gift_name;
  std::uint64_t coins = 0;  // the value of one gift
  std::string image;
};
json top_gift_json(const std::optional<TopGift>& top);

// The chat commands that show the sender's card: "stats", "!stats", "!card",
// "!carte", in any case, with surrounding spaces ignored.
bool is_card_command(std::string_view message);

// Adds a decimal amount without overflow (the totals are carried as text).
std::string add_decimal(std::string_view a, std::uint64_t b);

}  // namespace vey::overlays
