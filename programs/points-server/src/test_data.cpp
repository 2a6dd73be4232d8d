/*
 * Builds five fixed viewer accounts, one of them retired and two without a TikTok id; the balance
 * 9007199254741035 is odd and above 2^53, so a trip through a double would change it.
 */
#include "test_data.h"

namespace points {

std::vector<SeedAccount> test_accounts() {
  auto card = [](const char* type, const char* colour) {
    return json{{"Type de carte", type}, {"Couleur de carte", colour}};
  };
  // Positional: the values follow SeedAccount's declaration order, so reordering its counters
  // would silently swap these numbers.
  return {
      {"lina_dessine", "7212345678901234567", 120, 3400, 15, 42, 1, card("Or", "Bleu"), false},
      {"lina_dessine_2", std::nullopt, 30, 150, 0, 7, 0, card("Bronze", "Rouge"), false},
      {"max_du_76", "7298765432109876543", 0, 12, 0, 3, 0, card("Argent", "Vert"), false},
      {"maxime.live", std::nullopt, 9007199254741035, 1, 1, 1, 0, card("Diamant", "Noir"), false},
      {"zoe_ancien", "7200000000000000001", 55, 20, 2, 9, 0, card("Bronze", "Jaune"), true},
  };
}

}  // namespace points
