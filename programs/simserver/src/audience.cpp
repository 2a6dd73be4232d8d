#include "audience.h"

#include <array>

namespace simserver {
namespace {

struct Name {
  std::string_view username;
  std::string_view nickname;
};

constexpr std::array<Name, 24> kNames{{
    {"lea.martin", "Léa"},        {"hugo_dub", "Hugo"},          {"chloe.bernard", "Chloé"},
    {"lucas_petit", "Lucas"},     {"manon.durand", "Manon"},     {"nathan_leroy", "Nathan"},
    {"ines.moreau", "Inès"},      {"theo_simon", "Théo"},        {"jade.laurent", "Jade"},
    {"louis_michel", "Louis"},    {"camille.garcia", "Camille"}, {"enzo_david", "Enzo"},
    {"sarah.bertrand", "Sarah"},  {"noah_roux", "Noah"},         {"lina.vincent", "Lina"},
    {"jules_fournier", "Jules"},  {"emma.morel", "Emma"},        {"adam_girard", "Adam"},
    {"zoe.andre", "Zoé"},         {"tom_lefevre", "Tom"},        {"clara.mercier", "Clara"},
    {"raphael_blanc", "Raphaël"}, {"alice.guerin", "Alice"},     {"gabriel_boyer", "Gabriel"},
}};

constexpr std::array<std::string_view, 16> kChatLines{
    "Salut tout le monde !",
    "Trop bien ce live 🔥",
    "Coucou depuis Lyon 👋",
    "On est combien ce soir ?",
    "Bravo pour le stream !",
    "Première fois ici, j’adore",
    "Tu joues à quoi après ?",
    "Mdr 😂",
    "Allez on vise les 10k likes !",
    "Bonne soirée à tous",
    "Le son est nickel",
    "Je partage le live 💙",
    "Qui est là depuis le début ?",
    "Trop fort 👏👏",
    "Tu peux dire bonjour à ma sœur ?",
    "GG !",
};

constexpr std::array<Gift, 7> kGifts{{
    {5655, "Rose", 1, 40},
    {5269, "TikTok", 1, 25},
    {5487, "Finger Heart", 5, 15},
    {5879, "Doughnut", 30, 10},
    {5660, "Hand Hearts", 100, 6},
    {11046, "Galaxy", 1000, 3},
    {6369, "Lion", 29999, 1},
}};

}  // namespace

std::span<const Gift> gift_catalogue() { return kGifts; }
std::span<const std::string_view> chat_lines() { return kChatLines; }

Viewer Audience::viewer() {
  const auto& name = kNames[below(kNames.size())];
  // A number after the name makes many distinct viewers out of a short list,
  // so follow alerts and viewer points see new people as the live goes on.
  const auto number = 1 + below(999);
  return Viewer{std::string(name.username) + std::to_string(number), std::string(name.nickname)};
}

std::string_view Audience::chat_line() { return kChatLines[below(kChatLines.size())]; }

const Gift& Audience::gift() {
  std::uint32_t total = 0;
  for (const auto& g : kGifts) total += g.weight;
  auto pick = below(total);
  for (const auto& g : kGifts) {
    if (pick < g.weight) return g;
    pick -= g.weight;
  }
  return kGifts.front();
}

std::uint32_t Audience::gift_repeat() {
  // Mostly single gifts, sometimes a short combo.
  const auto roll = below(10);
  return roll < 7 ? 1 : 2 + below(4);
}

}  // namespace simserver
