// The rules a profile's rows and names follow before the engine stores them.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "interaction_rules.h"
#include "fixtures.h"
#include "profile_files.h"

namespace vey {
namespace {

namespace fs = std::filesystem;

using test::kFixtures;

json custom_row(json patch = json::object()) {
  json row{{"type", "NewGift"}, {"match", ""}, {"likesEvery", ""}, {"key", ""}, {"hold", 0}, {"sound", ""}, {"volume", 1}};
  row.update(patch);
  return row;
}

json rows_of(std::initializer_list<json> rows) { return json(rows); }

InteractionProfile custom_profile() { return InteractionProfile{"Custom", json::array(), "", std::nullopt, "id"}; }

// The fixture game as a game profile holds it.
GameInfo balloon_game() {
  std::ifstream in(kFixtures / "balloon-party.json");
  const json doc = json::parse(in);
  GameInfo game;
  game.name = "Balloon Party";
  game.version = "1.0.0";
  game.profile_id = "balloon-party.v1";
  game.effects = check_game_effects(doc["effects"]).value();
  return game;
}

InteractionProfile game_profile() {
  InteractionProfile profile{"Game", json::array(), kKindGame, balloon_game(), "id"};
  for (const json& effect : profile.game->effects) profile.rows.push_back(native_row(effect, effect["defaults"]));
  return profile;
}

TEST(InteractionRules, CustomRowsAreNormalised) {
  struct Case {
    const char* what;
    json row;
    json expected;  // members of the stored row that must have these values
  };
  const std::vector<Case> cases = {
      {"missing members take the defaults", json{{"type", "NewFollow"}},
       {{"match", ""}, {"likesEvery", ""}, {"key", ""}, {"hold", 0}, {"sound", ""}, {"volume", 1}}},
      {"hold and volume in hundredths", custom_row({{"hold", 0.45}, {"volume", 1.43}}), {{"hold", 0.45}, {"volume", 1.43}}},
      {"the largest values", custom_row({{"hold", 2}, {"volume", 2}}), {{"hold", 2}, {"volume", 2}}},
      {"key names are trimmed", custom_row({{"key", " space "}}), {{"key", "space"}}},
      {"likes every as a number", custom_row({{"type", "NewLikes"}, {"likesEvery", 50}}), {{"likesEvery", "50"}}},
      {"leading zeros of likes every", custom_row({{"type", "NewLikes"}, {"likesEvery", "007"}}), {{"likesEvery", "7"}}},
      {"likes every only for likes", custom_row({{"type", "NewChat"}, {"likesEvery", "12"}}), {{"likesEvery", ""}}},
      {"unknown members are dropped", custom_row({{"extra", 1}}), json::object()},
      {"an overlay gets its missing members",
       custom_row({{"overlay", {{"id", "block-1"}}}}),
       {{"overlay", {{"id", "block-1"}, {"enabled", false}, {"label", ""}, {"tone", "neutral"}}}}},
      {"a webhook being typed may stay off",
       custom_row({{"webhook", {{"url", "http://"}, {"name", "Webhook"}, {"enabled", false}, {"minCoins", 0}}}}),
       {{"webhook", {{"url", "http://"}, {"name", "Webhook"}, {"enabled", false}, {"minCoins", 0}}}}},
      {"an enabled webhook with a sound address",
       custom_row({{"webhook", {{"url", "http://127.0.0.1:8832/a?x=1"}, {"name", "Jeu"}, {"enabled", true}, {"minCoins", 10}}}}),
       {{"webhook", {{"url", "http://127.0.0.1:8832/a?x=1"}, {"name", "Jeu"}, {"enabled", true}, {"minCoins", 10}}}}},
      {"the gift hint keeps its four members",
       custom_row({{"match", "Rose"}, {"giftInfo", {{"id", 5655}, {"name", "Rose"}, {"image", ""}, {"diamonds", 1}, {"x", 2}}}}),
       {{"giftInfo", {{"id", 5655}, {"name", "Rose"}, {"image", ""}, {"diamonds", 1}}}}},
      {"a gift hint without a name is dropped", custom_row({{"giftInfo", {{"id", 1}}}}), json::object()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto stored = normalise_rows(rows_of({c.row}), custom_profile());
    ASSERT_TRUE(stored) << stored.error();
    const json& row = (*stored)[0];
    for (const auto& [key, value] : c.expected.items()) EXPECT_EQ(row[key], value) << key;
    EXPECT_FALSE(row.contains("extra"));
    if (!c.row.contains("giftInfo") || c.expected.contains("giftInfo")) continue;
    EXPECT_FALSE(row.contains("giftInfo"));
  }
}

TEST(InteractionRules, BadRowsAreRefusedWithTheirPosition) {
  const std::string long_text(501, 'a');
  const std::string long_url = "http://example.com/" + std::string(8192 - 19 + 1, 'a');
  struct Case {
    json row;
    std::string error;
  };
  const std::vector<Case> cases = {
      {custom_row({{"key", "invalid_key"}}), "Action 2 : touche inconnue « invalid_key ». Exemples : j, space, up, f5."},
      {custom_row({{"type", "NewPizza"}}), "Action 2 : événement inconnu."},
      {custom_row({{"hold", 2.01}}), "Action 2 : le maintien doit être compris entre 0 et 2 secondes."},
      {custom_row({{"hold", -0.1}}), "Action 2 : le maintien doit être compris entre 0 et 2 secondes."},
      {custom_row({{"hold", "1"}}), "Action 2 : le maintien doit être compris entre 0 et 2 secondes."},
      {custom_row({{"volume", 2.5}}), "Action 2 : le volume doit être compris entre 0 et 200 %."},
      {custom_row({{"match", long_text}}), "Action 2 : le texte de correspondance ne doit pas dépasser 500 caractères."},
      {custom_row({{"type", "NewLikes"}, {"likesEvery", "0"}}),
       "Action 2 : le nombre de likes doit être un entier de 1 à 1 000 000 000."},
      {custom_row({{"type", "NewLikes"}, {"likesEvery", "1e3"}}),
       "Action 2 : le nombre de likes doit être un entier de 1 à 1 000 000 000."},
      {custom_row({{"overlay", {{"id", "a"}, {"tone", "loud"}}}}), "Action 2 : bloc d’overlay invalide."},
      {custom_row({{"webhook", {{"url", "ftp://example.com/"}, {"enabled", true}}}}),
       "Action 2 : adresse du webhook invalide : http:// ou https:// avec un nom d’hôte, sans identifiant, sans fragment, "
       "8192 caractères au plus."},
      {custom_row({{"webhook", {{"url", long_url}, {"enabled", false}}}}),
       "Action 2 : adresse du webhook invalide : http:// ou https:// avec un nom d’hôte, sans identifiant, sans fragment, "
       "8192 caractères au plus."},
      {custom_row({{"webhook", {{"url", "http://a.b/"}, {"name", std::string(201, 'n')}}}}),
       "Action 2 : le nom du webhook ne doit pas dépasser 200 caractères."},
      {custom_row({{"webhook", {{"url", "http://a.b/"}, {"minCoins", -1}}}}),
       "Action 2 : la valeur minimale du cadeau doit être comprise entre 0 et 1 000 000 000."},
      {custom_row({{"nativeId", "balloons"}}), "Action 2 : les actions natives sont réservées aux profils de jeu."},
      {json("row"), "Action 2 : action invalide."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row.dump().substr(0, 120));
    const auto stored = normalise_rows(rows_of({custom_row(), c.row}), custom_profile());
    ASSERT_FALSE(stored);
    EXPECT_EQ(stored.error(), c.error);
  }
  EXPECT_EQ(normalise_rows(json::object(), custom_profile()).error(), "Liste d’actions invalide.");
}

TEST(InteractionRules, RowLimitsFollowTheProfileKind) {
  const json thousand = json(std::vector<json>(1000, custom_row()));
  EXPECT_TRUE(normalise_rows(thousand, custom_profile()));
  json over = thousand;
  over.push_back(custom_row());
  EXPECT_EQ(normalise_rows(over, custom_profile()).error(), "Un profil ne peut pas dépasser 1000 actions.");

  // A game profile holds its natives, up to 1000 custom rows and 1000 added native actions.
  InteractionProfile game = game_profile();
  json rows = game.rows;
  for (int i = 0; i < 1000; ++i) rows.push_back(custom_row());
  EXPECT_TRUE(normalise_rows(rows, game));
  rows.push_back(custom_row());
  EXPECT_EQ(normalise_rows(rows, game).error(), "Un profil de jeu ne peut pas dépasser 1000 actions personnalisées.");

  json rules = game.rows;
  for (int i = 0; i < 1001; ++i) {
    json rule = game.rows[0];
    rule["nativeRuleId"] = "rule-" + std::to_string(i);
    rules.push_back(rule);
  }
  EXPECT_EQ(normalise_rows(rules, game).error(), "Un profil de jeu ne peut pas dépasser 1000 actions natives ajoutées.");
}

TEST(InteractionRules, EveryRowKeepsItsOwnOverlayBlock) {
  const json block{{"id", "same"}, {"enabled", true}, {"label", "+1"}, {"tone", "bonus"}};
  const auto stored = normalise_rows(rows_of({custom_row({{"overlay", block}}), custom_row({{"overlay", block}}),
                                              custom_row({{"overlay", {{"id", ""}}}})}),
                                     custom_profile());
  ASSERT_TRUE(stored);
  const json& rows = *stored;
  EXPECT_EQ(rows[0]["overlay"]["id"], "same");
  EXPECT_NE(rows[1]["overlay"]["id"], "same");
  EXPECT_EQ(rows[1]["overlay"]["label"], "+1");
  EXPECT_EQ(rows[2]["overlay"]["id"].get<std::string>().size(), 36u);  // a new identity
  EXPECT_NE(rows[2]["overlay"]["id"], rows[1]["overlay"]["id"]);
}

TEST(InteractionRules, WebhookAddresses) {
  struct Case {
    std::string url;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"http://127.0.0.1:8832/webhook?action=1", true},
      {"https://game.example.com/hook", true},
      {"HTTP://example.com", true},
      {"http://[::1]:80/x", true},
      {"ftp://example.com/", false},
      {"http://user:pass@example.com/", false},
      {"http://example.com/#part", false},
      {"http://example.com/{id}", false},
      {"http://example.com/a b", false},
      {"http://example.com/\x01", false},
      {"http:///path", false},
      {"http://:80/", false},
      {"http://example.com:99999/", false},
      {"example.com/hook", false},
      {"", false},
      {"http://example.com/" + std::string(8192 - 19, 'a'), true},
      {"http://example.com/" + std::string(8192 - 19 + 1, 'a'), false},
  };
  for (const auto& c : cases) EXPECT_EQ(webhook_url_ok(c.url), c.ok) << c.url.substr(0, 60);
}

TEST(InteractionRules, WebhookAddressesOfTheLocalNetwork) {
  struct Case {
    const char* url;
    bool local;
  };
  const std::vector<Case> cases = {
      {"http://127.0.0.1:8832/action", true},
      {"http://localhost/a", true},
      {"http://LOCALHOST./a", true},
      {"http://game.localhost/a", true},
      {"http://10.1.2.3/a", true},
      {"http://172.20.0.5/a", true},
      {"http://192.168.1.20/a", true},
      {"http://169.254.1.1/a", true},
      {"http://0.0.0.0/a", true},
      {"http://2130706433/a", true},   // 127.0.0.1 as one number
      {"http://0x7f.1/a", true},       // and in hexadecimal parts
      {"http://[::1]:8080/a", true},
      {"http://[fe80::1]/a", true},
      {"http://[fd12::1]/a", true},
      {"http://[::ffff:192.168.0.1]/a", true},
      {"http://gamepc:8832/a", true},  // a name of the local network
      {"http://router.lan/a", true},
      {"http://printer.local/a", true},
      {"https://game.example.com/hook", false},
      {"https://93.184.216.34/hook", false},
      {"http://172.32.0.1/a", false},
      {"http://[2001:db8::1]/a", false},
      {"http://10.example.com/a", false},
  };
  for (const auto& c : cases) EXPECT_EQ(webhook_url_local(c.url), c.local) << c.url;
}

TEST(InteractionRules, ProfileNames) {
  const std::vector<std::string> taken = {"Custom", "Existing game"};
  struct Case {
    json name;
    std::string keep;
    std::string result;  // the stored name, or the refusal
    bool ok;
  };
  const std::vector<Case> cases = {
      {"  Imported game ", "", "Imported game", true},
      {std::string(80, 'x'), "", std::string(80, 'x'), true},
      {"é" + std::string(79, 'x'), "", "é" + std::string(79, 'x'), true},  // characters, not bytes
      {"Custom", "Custom", "Custom", true},                                 // renamed to itself
      {"", "", "Donne un nom au profil.", false},
      {"   ", "", "Donne un nom au profil.", false},
      {42, "", "Donne un nom au profil.", false},
      {std::string(81, 'x'), "", "Le nom du profil ne doit pas dépasser 80 caractères.", false},
      {"a\x01" "b", "", "Le nom du profil contient des caractères non autorisés.", false},
      {"Custom", "", "Le profil « Custom » existe déjà. Choisis un autre nom.", false},
      {" Existing game", "Custom", "Le profil « Existing game » existe déjà. Choisis un autre nom.", false},
  };
  for (const auto& c : cases) {
    const auto checked = check_profile_name(c.name, taken, c.keep);
    ASSERT_EQ(checked.has_value(), c.ok) << c.name.dump();
    EXPECT_EQ(c.ok ? *checked : checked.error(), c.result);
  }
}

TEST(InteractionRules, NativeRowsFollowTheirGame) {
  InteractionProfile game = game_profile();
  // The stored rows mirror the trigger and carry the game's definitions.
  json rows = game.rows;
  rows[0]["game"]["settings"]["trigger"]["eventType"] = "NewLikes";
  rows[0]["game"]["settings"]["trigger"]["likesEvery"] = 50;
  rows[0]["game"]["name"] = "Edited by the page";
  rows[1]["game"]["settings"]["trigger"]["giftNames"] = {"TikTok", "Rose"};
  const auto stored = normalise_rows(rows, game);
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ((*stored)[0]["type"], "NewLikes");
  EXPECT_EQ((*stored)[0]["likesEvery"], "50");
  EXPECT_EQ((*stored)[0]["game"]["name"], "Lâcher de ballons");
  EXPECT_EQ((*stored)[1]["match"], "TikTok");
  EXPECT_EQ((*stored)[1]["likesEvery"], "");

  struct Case {
    const char* what;
    std::function<void(json&)> change;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"a game's own interaction deleted", [](json& r) { r.erase(r.begin() + 2); },
       "Les interactions natives du jeu ne peuvent pas être supprimées."},
      {"an own interaction twice", [](json& r) { r.push_back(r[1]); }, "Action 5 : interaction native du jeu en double."},
      {"an unknown effect", [](json& r) { r[0]["nativeId"] = "dragons"; }, "Action 1 : interaction native inconnue de ce jeu."},
      {"an event the effect does not take",
       [](json& r) { r[2]["game"]["settings"]["trigger"]["eventType"] = "NewChat"; },
       "Action 3 : événement non pris en charge par cette interaction."},
      {"an integer out of its range",
       [](json& r) { r[0]["game"]["settings"]["parameters"][0]["intValue"] = 100001; },
       "Action 1 : valeur du paramètre « Nombre de ballons » non autorisée."},
      {"a choice not offered for the event",
       [](json& r) {
         r[0]["game"]["settings"]["trigger"]["eventType"] = "NewLikes";
         r[0]["game"]["settings"]["parameters"][1]["stringValue"] = "gold";
       },
       "Action 1 : valeur du paramètre « Couleur » non autorisée."},
      {"a parameter the game does not have",
       [](json& r) { r[0]["game"]["settings"]["parameters"].push_back({{"id", "speed"}, {"intValue", 1}}); },
       "Action 1 : réglages de l’interaction native invalides."},
      {"101 gift names",
       [](json& r) { r[1]["game"]["settings"]["trigger"]["giftNames"] = std::vector<std::string>(101, "Rose"); },
       "Action 2 : 100 cadeaux au plus, de 500 caractères au plus chacun."},
      {"likes every of zero", [](json& r) { r[0]["game"]["settings"]["trigger"]["likesEvery"] = 0; },
       "Action 1 : le nombre de likes doit être un entier de 1 à 2 147 483 647."},
      {"a negative cooldown", [](json& r) { r[0]["game"]["settings"]["trigger"]["perUserCooldownSeconds"] = -1; },
       "Action 1 : délai par spectateur invalide."},
      {"an added action with a bad identity",
       [](json& r) {
         json rule = r[0];
         rule["nativeRuleId"] = "rule-a b";
         r.push_back(rule);
       },
       "Action 5 : identité d’action native ajoutée invalide ou en double."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    json changed = game.rows;
    c.change(changed);
    const auto refused = normalise_rows(changed, game);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), c.error);
  }
}

}  // namespace
}  // namespace vey
