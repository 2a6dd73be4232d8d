// Interaction profiles through the real engine: names, saves, files, game
// imports and the gift catalogue, as the interactions page drives them.
#include <gtest/gtest.h>

#include <fstream>

#include "engine_process.h"
#include "fixtures.h"

namespace vey::test {
namespace {

namespace fs = std::filesystem;

json read_json(const fs::path& path) {
  std::ifstream in(path);
  return json::parse(in, nullptr, false);
}

// The reply's data, or its error text as a string.
json data_of(const json& reply) { return reply["ok"] == true ? reply["data"] : json(reply["error"]); }

json interactions(EngineProcess& engine, json data) { return engine.request("interactions", std::move(data)); }

json row(const std::string& key, const std::string& match = "") {
  return json{{"type", "NewChat"}, {"match", match}, {"likesEvery", ""}, {"key", key},
              {"hold", 0},         {"sound", ""},     {"volume", 1}};
}

TEST(EngineInteractions, ProfileNamesAreCheckedAndDeleteSelectsAnother) {
  TempDir dir;
  std::string custom_overlay;
  {
    EngineProcess engine(dir.path());
    const json created = interactions(engine, {{"action", "create"}, {"name", " Custom "}});
    ASSERT_EQ(created["ok"], true) << created;
    EXPECT_EQ(created["data"]["selected"], "Custom");
    EXPECT_EQ(created["data"]["profiles"], json({"Profil par défaut", "Custom"}));
    EXPECT_EQ(created["data"]["rows"], json::array());
    EXPECT_EQ(created["data"]["active"], false);  // merged from the effects
    custom_overlay = created["data"]["overlayProfileId"].get<std::string>();
    EXPECT_FALSE(custom_overlay.empty());

    struct Case {
      json data;
      std::string error;
    };
    const std::vector<Case> refused = {
        {{{"action", "create"}, {"name", "Custom"}}, "Le profil « Custom » existe déjà. Choisis un autre nom."},
        {{{"action", "duplicate"}, {"name", "Profil par défaut"}},
         "Le profil « Profil par défaut » existe déjà. Choisis un autre nom."},
        {{{"action", "rename"}, {"name", "  "}}, "Donne un nom au profil."},
        {{{"action", "create"}, {"name", std::string(81, 'n')}}, "Le nom du profil ne doit pas dépasser 80 caractères."},
        {{{"action", "select"}, {"name", "Nobody"}}, "Profil introuvable : « Nobody »."},
        {{{"action", "enable"}, {"enabled", "yes"}}, "Paramètre « enabled » invalide : il doit valoir true ou false."},
        {{{"action", "explode"}}, "Action d’interactions inconnue."},
    };
    for (const auto& c : refused) EXPECT_EQ(data_of(interactions(engine, c.data)), c.error) << c.data;

    ASSERT_EQ(interactions(engine, {{"action", "save"}, {"profile", "Custom"}, {"rows", {row("j", "bonjour")}}})["ok"], true);
    const json copy = data_of(interactions(engine, {{"action", "duplicate"}, {"name", "Custom copie"}}));
    EXPECT_EQ(copy["selected"], "Custom copie");
    EXPECT_EQ(copy["rows"][0]["match"], "bonjour");
    EXPECT_NE(copy["overlayProfileId"], custom_overlay);  // a project of its own
    const json renamed = data_of(interactions(engine, {{"action", "rename"}, {"name", "Conserver"}}));
    EXPECT_EQ(renamed["profiles"], json({"Profil par défaut", "Custom", "Conserver"}));
    EXPECT_EQ(renamed["overlayProfileId"], copy["overlayProfileId"]);

    // Deleting selects the profile that took its place, else the one before.
    ASSERT_EQ(data_of(interactions(engine, {{"action", "select"}, {"name", "Custom"}}))["selected"], "Custom");
    EXPECT_EQ(data_of(interactions(engine, {{"action", "delete"}}))["selected"], "Conserver");
    EXPECT_EQ(data_of(interactions(engine, {{"action", "delete"}}))["selected"], "Profil par défaut");
    const json none = data_of(interactions(engine, {{"action", "delete"}}));
    EXPECT_EQ(none["selected"], "");
    EXPECT_EQ(none["profiles"], json::array());
    EXPECT_EQ(data_of(interactions(engine, {{"action", "delete"}})), "Aucun profil sélectionné.");
    engine.request("shutdown");
  }
  {
    // No profile left stays so after a restart.
    EngineProcess engine(dir.path());
    const json model = data_of(engine.request("snapshot"))["interactions"];
    EXPECT_EQ(model["profiles"], json::array());
    EXPECT_EQ(model["selected"], "");
    EXPECT_EQ(data_of(interactions(engine, {{"action", "create"}, {"name", "Seul"}}))["selected"], "Seul");
    custom_overlay = data_of(engine.request("snapshot"))["interactions"]["overlayProfileId"].get<std::string>();
    engine.request("shutdown");
  }
  EngineProcess engine(dir.path());
  const json model = data_of(engine.request("snapshot"))["interactions"];
  EXPECT_EQ(model["profiles"], json({"Seul"}));
  EXPECT_EQ(model["overlayProfileId"], custom_overlay);  // stable across restarts
}

TEST(EngineInteractions, SavesAreCheckedAndOnlyLandInTheSelectedProfile) {
  TempDir dir;
  EngineProcess engine(dir.path());
  interactions(engine, {{"action", "create"}, {"name", "AutoTest"}});
  json edited = row("space", "rapid-39");
  edited["hold"] = 0.45;
  edited["volume"] = 1.43;
  const json saved = interactions(engine, {{"action", "save"}, {"profile", "AutoTest"}, {"rows", {edited}}});
  ASSERT_EQ(saved["ok"], true) << saved;
  EXPECT_EQ(saved["data"]["rows"], json({edited}));

  struct Case {
    json data;
    std::string error;
  };
  json bad_key = edited;
  bad_key["key"] = "invalid_key";
  const std::vector<Case> refused = {
      {{{"action", "save"}, {"profile", "AutoTest"}, {"rows", {bad_key}}},
       "Action 1 : touche inconnue « invalid_key ». Exemples : j, space, up, f5."},
      {{{"action", "save"}, {"profile", "Profil par défaut"}, {"rows", json::array()}},
       "Le profil « Profil par défaut » n’est plus le profil sélectionné : ces modifications n’ont pas été enregistrées."},
      {{{"action", "save"}, {"profile", "Gone"}, {"rows", json::array()}},
       "Le profil « Gone » n’existe plus : ces modifications n’ont pas été enregistrées."},
      {{{"action", "save"}, {"profile", "AutoTest"}}, "Données de commande invalides."},
  };
  for (const auto& c : refused) EXPECT_EQ(data_of(interactions(engine, c.data)), c.error) << c.data;
  // Nothing of a refused save was kept.
  EXPECT_EQ(data_of(engine.request("snapshot"))["interactions"]["rows"], json({edited}));
  EXPECT_EQ(data_of(interactions(engine, {{"action", "select"}, {"name", "Profil par défaut"}}))["rows"], json::array());
}

TEST(EngineInteractions, AnOlderOrHandEditedFileStillLoads) {
  TempDir dir;
  // The shape written before profiles had kinds and overlay identities; one
  // row was edited by hand into something a save would refuse.
  std::ofstream(dir.path() / "interactions.json") << json{
      {"enabled", false},
      {"selected", "Old"},
      {"region", "BE"},
      {"profiles",
       {{{"name", "Old"}, {"rows", {row("j", "gardé"), row("not a key"), {{"type", "NewFollow"}}}}},
        {{"name", "Other"}, {"rows", json::array()}}}}}.dump();
  std::string overlay;
  {
    EngineProcess engine(dir.path());
    const json model = data_of(engine.request("snapshot"))["interactions"];
    EXPECT_EQ(model["selected"], "Old");
    EXPECT_EQ(model["enabled"], false);
    EXPECT_EQ(model["region"], "BE");
    EXPECT_EQ(model["profiles"], json({"Old", "Other"}));
    ASSERT_EQ(model["rows"].size(), 2u);
    EXPECT_EQ(model["rows"][0], row("j", "gardé"));
    EXPECT_EQ(model["rows"][1]["type"], "NewFollow");
    overlay = model["overlayProfileId"].get<std::string>();
    EXPECT_EQ(overlay.size(), 36u);
    engine.request("shutdown");
  }
  EngineProcess engine(dir.path());
  EXPECT_EQ(data_of(engine.request("snapshot"))["interactions"]["overlayProfileId"], overlay);
}

TEST(EngineInteractions, ConcurrentSavesLeaveTheLastValidOneWhole) {
  TempDir dir;
  {
    EngineProcess engine(dir.path());
    interactions(engine, {{"action", "create"}, {"name", "Shared"}});
    // Two windows saving at once, without waiting for each other; every
    // third save carries a key the engine refuses.
    std::vector<std::uint64_t> ids;
    json last_valid;
    for (int i = 0; i < 60; ++i) {
      json rows = json::array();
      for (int r = 0; r < 50; ++r) rows.push_back(row(i % 3 == 2 ? "not-a-key" : "j", "window-" + std::to_string(i % 2) + "-" + std::to_string(i)));
      if (i % 3 != 2) last_valid = rows;
      ids.push_back(engine.send_request("interactions", {{"action", "save"}, {"profile", "Shared"}, {"rows", rows}}));
    }
    for (std::size_t i = 0; i < ids.size(); ++i) {
      const json reply = engine.wait_reply(ids[i]);
      EXPECT_EQ(reply["ok"], i % 3 != 2) << i;
    }
    EXPECT_EQ(data_of(engine.request("snapshot"))["interactions"]["rows"], last_valid);
    const json file = read_json(dir.path() / "interactions.json");
    ASSERT_FALSE(file.is_discarded());
    for (const json& profile : file["profiles"]) {
      if (profile["name"] == "Shared") EXPECT_EQ(profile["rows"], last_valid);
    }
    EXPECT_FALSE(fs::exists(dir.path() / "interactions.json.tmp"));
    engine.request("shutdown");
    EngineProcess again(dir.path());
    EXPECT_EQ(data_of(again.request("snapshot"))["interactions"]["rows"], last_valid);
  }
}

TEST(EngineInteractions, ImportsExportsAndGameProfileChoices) {
  TempDir dir;
  const fs::path config = dir.path() / "config";
  // The game profile and its complement file, copied where the user keeps them.
  fs::create_directories(dir.path() / "files");
  for (const char* name : {"balloon-party.json", "balloon-party.complement.json", "balloon-party-v2.json", "stream-game.tfc"}) {
    fs::copy_file(kFixtures / name, dir.path() / "files" / name);
  }
  const auto path_of = [&](const char* name) { return (dir.path() / "files" / name).string(); };
  EngineProcess engine(config);
  interactions(engine, {{"action", "create"}, {"name", "Custom"}});
  interactions(engine, {{"action", "save"}, {"profile", "Custom"}, {"rows", {row("a", "bonjour"), row("b")}}});
  const json custom_rows = data_of(engine.request("snapshot"))["interactions"]["rows"];

  // A TikFinity export is added at once, selected.
  const json tfc = data_of(engine.request("interaction_import_preview", {{"path", path_of("stream-game.tfc")}}));
  EXPECT_EQ(tfc["profileKind"], "tikfinity");
  EXPECT_EQ(tfc["selected"], "Stream game");
  EXPECT_EQ(tfc["rows"].size(), 4u);
  EXPECT_FALSE(tfc.contains("gameProfile"));

  // A bad file changes nothing.
  const json before = data_of(engine.request("snapshot"))["interactions"];
  {
    std::ofstream(dir.path() / "files" / "broken.json") << R"({"format": "brindle.interactions", "rows": [)";
  }
  EXPECT_EQ(data_of(engine.request("interaction_import_preview", {{"path", path_of("broken.json")}})),
            "Fichier non reconnu : choisis un profil exporté par Brindle ou un export TikFinity (.tfc).");
  EXPECT_EQ(data_of(engine.request("interaction_import_preview", {{"path", "relative.json"}})), "Chemin de fichier invalide.");
  EXPECT_EQ(data_of(engine.request("snapshot"))["interactions"], before);

  // A game profile waits for a choice.
  const json preview = data_of(engine.request("interaction_import_preview", {{"path", path_of("balloon-party.json")}}));
  EXPECT_EQ(preview["kind"], "game");
  EXPECT_EQ(preview["gameName"], "Balloon Party");
  EXPECT_EQ(preview["suggestedName"], "Balloon Party");
  EXPECT_EQ(preview["gameProfiles"], json::array());
  EXPECT_EQ(preview["customProfiles"], json({{{"name", "Profil par défaut"}, {"actionCount", 0}},
                                             {{"name", "Custom"}, {"actionCount", 2}},
                                             {{"name", "Stream game"}, {"actionCount", 4}}}));
  const std::string import_id = preview["importId"].get<std::string>();
  EXPECT_EQ(data_of(engine.request("interaction_import_commit", {{"importId", import_id}, {"mode", "new"}, {"name", "Custom"}, {"target", ""}})),
            "Le profil « Custom » existe déjà. Choisis un autre nom.");
  const json imported = data_of(
      engine.request("interaction_import_commit", {{"importId", import_id}, {"mode", "new"}, {"name", "Existing game"}, {"target", ""}}));
  EXPECT_EQ(imported["selected"], "Existing game");
  EXPECT_EQ(imported["profileKind"], "game");
  EXPECT_EQ(imported["gameProfile"], json({{"gameName", "Balloon Party"}, {"gameVersion", "1.0.0"}}));
  EXPECT_EQ(imported["rows"].size(), 5u);
  // Committed: the import is released.
  EXPECT_EQ(data_of(engine.request("interaction_import_commit", {{"importId", import_id}, {"mode", "new"}, {"name", "Again"}, {"target", ""}})),
            "Import introuvable ou déjà terminé. Relance l’import du fichier.");

  // Merge: a new profile of the game's rows and the custom profile's rows.
  const json merge_preview = data_of(engine.request("interaction_import_preview", {{"path", path_of("balloon-party.json")}}));
  EXPECT_EQ(merge_preview["gameProfiles"], json({{{"name", "Existing game"}, {"gameVersion", "1.0.0"}}}));
  const std::string merge_id = merge_preview["importId"].get<std::string>();
  EXPECT_EQ(data_of(engine.request("interaction_import_commit", {{"importId", merge_id}, {"mode", "merge"}, {"name", ""}, {"target", "Existing game"}})),
            "Choisis un profil custom existant à fusionner.");
  const json merged = data_of(
      engine.request("interaction_import_commit", {{"importId", merge_id}, {"mode", "merge"}, {"name", ""}, {"target", "Custom"}}));
  EXPECT_EQ(merged["selected"], "Balloon Party + Custom");
  ASSERT_EQ(merged["rows"].size(), 7u);
  EXPECT_EQ(merged["rows"][5], custom_rows[0]);
  EXPECT_EQ(merged["rows"][6], custom_rows[1]);

  // Update: reviewed first, then applied with a backup of the old version.
  interactions(engine, {{"action", "select"}, {"name", "Existing game"}});
  const json existing = data_of(engine.request("snapshot"))["interactions"];
  const std::string update_id =
      data_of(engine.request("interaction_import_preview", {{"path", path_of("balloon-party-v2.json")}}))["importId"].get<std::string>();
  EXPECT_EQ(data_of(engine.request("interaction_import_update_preview", {{"importId", update_id}, {"target", "Custom"}})),
            "Choisis un profil existant du même jeu à mettre à jour.");
  const json review = data_of(engine.request("interaction_import_update_preview", {{"importId", update_id}, {"target", "Existing game"}}));
  EXPECT_EQ(review["oldVersion"], "1.0.0");
  EXPECT_EQ(review["newVersion"], "2.0.0");
  EXPECT_EQ(review["retainedActions"], 3);
  const fs::path backup = review["backupRoot"].get<std::string>();
  EXPECT_EQ(fs::relative(backup, config).begin()->string(), "backups");
  EXPECT_EQ(data_of(engine.request("snapshot"))["interactions"], existing);  // the review changed nothing
  EXPECT_EQ(data_of(engine.request("interaction_import_commit",
                                    {{"importId", update_id}, {"mode", "update"}, {"name", ""}, {"target", "Existing game"}})),
            "Vérifie les changements avant de mettre à jour le profil.");
  const json updated = data_of(engine.request(
      "interaction_import_commit",
      {{"importId", update_id}, {"mode", "update"}, {"name", ""}, {"target", "Existing game"}, {"reviewId", review["reviewId"]}}));
  EXPECT_EQ(updated["selected"], "Existing game");
  EXPECT_EQ(updated["gameProfile"]["gameVersion"], "2.0.0");
  EXPECT_EQ(updated["overlayProfileId"], existing["overlayProfileId"]);
  const json kept = read_json(backup / "profile.json");
  EXPECT_EQ(kept["rows"], existing["rows"]);
  EXPECT_EQ(kept["game"]["version"], "1.0.0");

  // Cancelled: released, and nothing changed.
  const json profiles = data_of(engine.request("snapshot"))["interactions"]["profiles"];
  const std::string cancel_id =
      data_of(engine.request("interaction_import_preview", {{"path", path_of("balloon-party.json")}}))["importId"].get<std::string>();
  EXPECT_EQ(data_of(engine.request("interaction_import_cancel", {{"importId", cancel_id}})), json::object());
  EXPECT_EQ(data_of(engine.request("interaction_import_commit", {{"importId", cancel_id}, {"mode", "new"}, {"name", "Late"}, {"target", ""}})),
            "Import introuvable ou déjà terminé. Relance l’import du fichier.");
  EXPECT_EQ(data_of(engine.request("snapshot"))["interactions"]["profiles"], profiles);

  // Export of a game profile writes its complement beside it; reading it
  // back gives the same rows.
  const fs::path exported = dir.path() / "out" / "party.json";
  fs::create_directories(exported.parent_path());
  const json written = data_of(engine.request("interaction_export", {{"path", exported.string()}}));
  EXPECT_EQ(written["complement"], (dir.path() / "out" / "party.complement.json").string());
  const json reimported = data_of(engine.request("interaction_import_preview", {{"path", exported.string()}}));
  const json again = data_of(engine.request(
      "interaction_import_commit", {{"importId", reimported["importId"]}, {"mode", "new"}, {"name", "Round trip"}, {"target", ""}}));
  EXPECT_EQ(again["rows"], updated["rows"]);
  EXPECT_EQ(again["gameProfile"], updated["gameProfile"]);
}

TEST(EngineInteractions, SoundsCatalogueAndOverlayProfiles) {
  TempDir dir;
  EngineProcess engine(dir.path() / "config");
  fs::create_directories(dir.path() / "sounds");
  std::ofstream(dir.path() / "sounds" / "Boom.WAV") << "RIFF";
  std::ofstream(dir.path() / "sounds" / "notes.txt") << "text";
  struct Case {
    fs::path path;
    json answer;
  };
  const std::vector<Case> sounds = {
      {dir.path() / "sounds" / "Boom.WAV", (dir.path() / "sounds" / "Boom.WAV").string()},
      {dir.path() / "sounds" / "notes.txt", "Choisis un son WAV, MP3 ou OGG."},
      {dir.path() / "sounds" / "missing.mp3", "Son introuvable ou illisible."},
      {dir.path() / "sounds", "Choisis un son WAV, MP3 ou OGG."},
  };
  for (const auto& c : sounds) EXPECT_EQ(data_of(engine.request("interaction_sound", {{"path", c.path.string()}})), c.answer) << c.path;

  const json catalog = data_of(engine.request("gift_catalog", {{"region", "FR"}, {"refresh", false}}));
  EXPECT_EQ(catalog["region"], "FR");
  EXPECT_EQ(catalog["stale"], false);
  ASSERT_GE(catalog["gifts"].size(), 24u);
  const auto rose = std::ranges::find_if(catalog["gifts"], [](const json& g) { return g["name"] == "Rose"; });
  ASSERT_NE(rose, catalog["gifts"].end());
  EXPECT_EQ((*rose)["diamonds"], 1);
  EXPECT_EQ((*rose)["id"], 5655);
  for (const json& gift : catalog["gifts"]) {
    const std::string image = gift["image"].get<std::string>();
    EXPECT_TRUE(image.empty() || image.starts_with("data:image/png;base64,")) << gift["name"];
  }
  EXPECT_EQ(data_of(engine.request("snapshot"))["interactions"]["region"], "FR");
  EXPECT_EQ(data_of(engine.request("gift_catalog", {{"region", "ZZ"}, {"refresh", true}})), "Région de cadeaux inconnue : « ZZ ».");
  EXPECT_EQ(data_of(engine.request("gift_catalog", {{"region", "fr"}})), "Région de cadeaux inconnue : « fr ».");
  EXPECT_EQ(data_of(engine.request("gift_catalog", {{"region", "US"}, {"refresh", "yes"}})),
            "Paramètre « refresh » invalide : il doit valoir true ou false.");
  EXPECT_EQ(data_of(engine.request("snapshot"))["interactions"]["region"], "FR");

  // The overlay profiles list every profile with its rows' overlay blocks.
  json with_block = row("j", "bonjour");
  with_block["overlay"] = {{"id", "block-1"}, {"enabled", true}, {"label", "+50"}, {"tone", "bonus"}};
  json rose_row = row("", "rose");
  rose_row["type"] = "NewGift";
  rose_row["overlay"] = {{"id", "block-2"}};
  const json saved = data_of(interactions(
      engine, {{"action", "save"}, {"profile", "Profil par défaut"}, {"rows", {row("k"), with_block, rose_row}}}));
  const json overlays = data_of(engine.request("gift_overlay", {{"action", "profiles"}}));
  ASSERT_EQ(overlays["profiles"].size(), 1u);
  EXPECT_EQ(overlays["profiles"][0]["id"], saved["overlayProfileId"]);
  EXPECT_EQ(overlays["profiles"][0]["name"], "Profil par défaut");
  ASSERT_EQ(overlays["profiles"][0]["items"].size(), 2u);
  const json& chat = overlays["profiles"][0]["items"][0];
  EXPECT_EQ(chat, (json{{"id", "block-1"}, {"name", "bonjour"}, {"enabled", true}, {"text", "+50"}, {"tone", "bonus"},
                        {"event", "NewChat"}, {"giftNames", json::array()}, {"gifts", json::array()}}));
  const json& gift = overlays["profiles"][0]["items"][1];
  EXPECT_EQ(gift["name"], "rose");
  EXPECT_EQ(gift["text"], "rose");  // an empty label shows the action's name
  EXPECT_EQ(gift["tone"], "neutral");
  EXPECT_EQ(gift["giftNames"], json({"rose"}));
  ASSERT_EQ(gift["gifts"].size(), 1u);  // found in the catalogue whatever the case
  EXPECT_EQ(gift["gifts"][0]["name"], "Rose");
  EXPECT_EQ(gift["gifts"][0]["image"], (*rose)["image"]);
  EXPECT_EQ(data_of(engine.request("gift_overlay", {{"action", "publish"}})), "Action d’overlay de cadeaux inconnue.");

  // A gift picture is answered only when a profile names it: the page never
  // makes the engine hand out, or fetch, anything else.
  const std::string rose_image = (*rose)["image"].get<std::string>();
  if (!rose_image.empty()) {
    EXPECT_EQ(data_of(engine.request("gift_overlay", {{"action", "image"}, {"url", rose_image}})),
              (json{{"image", rose_image}}));
  }
  const auto unused = std::ranges::find_if(catalog["gifts"], [&](const json& g) {
    return g["name"] != "Rose" && !g["image"].get<std::string>().empty() && g["image"] != rose_image;
  });
  std::vector<json> refused_urls = {"https://p16-webcast.tiktokcdn.com/rose.png", "data:image/svg+xml;base64,PHN2Zz4=",
                                    "data:image/png;base64,<script>", ""};
  if (unused != catalog["gifts"].end()) refused_urls.push_back((*unused)["image"]);
  for (const json& url : refused_urls) {
    EXPECT_EQ(data_of(engine.request("gift_overlay", {{"action", "image"}, {"url", url}})), "Image du cadeau indisponible.")
        << url;
  }
}

}  // namespace
}  // namespace vey::test
