/*
 * Turns the live's events into the JSON values and text totals that get published. Each add raises
 * a viewer's amount and stamps it from a counter that the board keeps for all its viewers; rows
 * later ranks by amount, then by that stamp, without changing the board. The remaining functions
 * hold no state and work only on their arguments.
 */
#include "overlays/live_data.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "overlays/schema.h"

namespace vey::overlays {

void Board::add(std::string_view username, std::string_view nickname, std::uint64_t amount) {
  // The pages accept only user names of the TikTok form; anything else would
  // be dropped there, so it never enters the ranking.
  if (amount == 0 || !is_user_name(username)) return;
  Entry& entry = entries_[std::string(username)];
  // An empty nickname leaves the one already known in place.
  if (!nickname.empty()) entry.nickname = cut_utf16(nickname, 500);
  // Bounded like the pages' metric: at most 2^63 - 1.
  constexpr std::uint64_t kMax = 9'223'372'036'854'775'807ull;
  // Comparing with the room left avoids a wrapping sum; the subtraction can't underflow because a
  // stored amount never exceeds kMax.
  entry.amount = amount > kMax - entry.amount ? kMax : entry.amount + amount;
  entry.reached = ++clock_;
}

// The counter may restart only because no older stamp survives to be compared with new ones.
void Board::clear() {
  entries_.clear();
  clock_ = 0;
}

std::uint64_t Board::amount_of(std::string_view username) const {
  const auto found = entries_.find(std::string(username));
  return found == entries_.end() ? 0 : found->second.amount;
}

json Board::rows(const char* metric, std::size_t limit) const {
  std::vector<std::pair<const std::string*, const Entry*>> ranked;
  ranked.reserve(entries_.size());
  for (const auto& [name, entry] : entries_) ranked.emplace_back(&name, &entry);
  // With 50 reached at stamp 3 and 50 at stamp 7, the stamp 3 viewer comes first. Stamps are
  // unique, so the map's unspecified order never shows.
  const auto better = [](const auto& a, const auto& b) {
    if (a.second->amount != b.second->amount) return a.second->amount > b.second->amount;
    return a.second->reached < b.second->reached;
  };
  const std::size_t count = std::min(limit, ranked.size());
  // Orders only the first `count` places; the pointers stay valid since the map isn't modified
  // meanwhile.
  std::partial_sort(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(count), ranked.end(), better);
  json rows = json::array();
  for (std::size_t i = 0; i < count; ++i) {
    rows.push_back(json{{"username", *ranked[i].first},
                        {"nickname", ranked[i].second->nickname},
                        {metric, std::to_string(ranked[i].second->amount)},
                        {"avatar", ""}});
  }
  return rows;
}

// Without a gift the result is JSON null, not an empty object.
json top_gift_json(const std::optional<TopGift>& top) {
  if (!top) return nullptr;
  return json{{"id", top->id},
              {"username", top->username},
              {"nickname", top->nickname},
              {"giftName", top->gift_name.empty() ? std::string("Gift") : top->gift_name},
              {"coins", std::to_string(top->coins)},
              {"image", top->image},
              {"avatar", ""}};
}

bool is_card_command(std::string_view message) {
  while (!message.empty() && std::isspace(static_cast<unsigned char>(message.front()))) message.remove_prefix(1);
  while (!message.empty() && std::isspace(static_cast<unsigned char>(message.back()))) message.remove_suffix(1);
  std::string lowered(message);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lowered == "stats" || lowered == "!stats" || lowered == "!card" || lowered == "!carte";
}

// Adds from the last digit, as by hand; `a` must hold digits only, and empty counts as zero. "95"
// plus 7 writes 2, 0, 1, reversed to "102".
std::string add_decimal(std::string_view a, std::uint64_t b) {
  std::string out;
  std::size_t i = a.size();
  unsigned carry_digits = 0;
  std::string addend = std::to_string(b);
  std::size_t j = addend.size();
  while (i > 0 || j > 0 || carry_digits) {
    unsigned sum = carry_digits;
    if (i > 0) sum += static_cast<unsigned>(a[--i] - '0');
    if (j > 0) sum += static_cast<unsigned>(addend[--j] - '0');
    out.push_back(static_cast<char>('0' + sum % 10));
    carry_digits = sum / 10;
  }
  while (out.size() > 1 && out.back() == '0') out.pop_back();
  if (out.empty()) out = "0";
  std::reverse(out.begin(), out.end());
  return out;
}

}  // namespace vey::overlays
