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

// FNV-1a: the same viewer is the same person in every rehearsal and on every
// platform (std::hash promises neither).
std::uint32_t name_hash(std::string_view name) {
  std::uint32_t hash = 2166136261u;
  for (const unsigned char c : name) hash = (hash ^ c) * 16777619u;
  return hash;
}

// A viewer is a follower, a subscriber, a moderator, in the streamer's team
// or among the top gifters for the whole rehearsal, not event by event, and
// in about the proportions of a real audience, so every filter of the voice
// chat has someone to let through.
void attributes(Viewer& viewer) {
  std::uint32_t state = name_hash(viewer.username);
  const auto roll = [&state](std::uint32_t bound) {
    state = state * 1664525u + 1013904223u;  // a step of a linear congruential generator
    return (state >> 8) % bound;             // its low bits repeat too soon
  };
  viewer.follower = roll(100) < 40;
  viewer.subscriber = roll(100) < 10;
  viewer.moderator = roll(100) < 4;
  if (roll(100) < 20) viewer.team_level = 1 + roll(30);
  if (roll(100) < 3) viewer.top_gifter_rank = 1 + roll(10);
}

}  // namespace

std::span<const Gift> gift_catalogue() { return kGifts; }
std::span<const std::string_view> chat_lines() { return kChatLines; }

Viewer Audience::viewer() {
  const auto& name = kNames[below(kNames.size())];
  // A number after the name makes many distinct viewers out of a short list,
  // so follow alerts and viewer points see new people as the live goes on.
  const auto number = 1 + below(999);
  Viewer viewer{std::string(name.username) + std::to_string(number), std::string(name.nickname)};
  attributes(viewer);
  return viewer;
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
