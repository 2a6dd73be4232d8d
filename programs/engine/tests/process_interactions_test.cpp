// Interaction profiles through the real engine: names, saves, files, game
// imports and the gift catalogue, as the interactions page drives them.
#include <gtest/gtest.h>

#include <fstream>

#include "engine_process.h"
#include "fixtures.h"

namespace vey::test {
namespace {

namespace fs = std::filesystem;

// With exceptions off, a missing or broken file gives a discarded value instead of throwing;
// callers that care test is_discarded.
json read_json(const fs::path& path) {
  std::ifstream in(path);
  return json::parse(in, nullptr, false);
}

// The reply's data, or its error text as a string.
json data_of(const json& reply) { return reply["ok"] == true ? reply["data"] : json(reply["error"]); }

json interactions(EngineProcess& engine, json data) { return engine.request("interactions", std::move(data)); }

// Carries the members the engine gives back for a plain chat row, so a saved row can be compared
// with what was sent, member for member.
json row(const std::string& key, const std::string& match = "") {
  return json{{"type", "NewChat"}, {"match", match}, {"likesEvery", ""}, {"key", key},
              {"hold", 0},         {"sound", ""},     {"volume", 1}};
}

TEST(EngineInteractions, ProfileNamesAreCheckedAndDeleteSelectsAnother) {
  TempDir dir;
  std::string custom_overlay;
  {
    EngineProcess engine(dir.path());
    // The spaces around the name are trimmed before it is stored, as the next checks show.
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
    // Each case leaves Custom selected and unchanged. The blank name is empty once trimmed, and 81
    // characters is one past the limit. A duplicate is refused under a taken name even though that
    // name is not the selected profile's.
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

    // A save names the profile it was edited in, which must be the selected one; creating Custom
    // selected it.
    ASSERT_EQ(interactions(engine, {{"action", "save"}, {"profile", "Custom"}, {"rows", {row("j", "bonjour")}}})["ok"], true);
    const json copy = data_of(interactions(engine, {{"action", "duplicate"}, {"name", "Custom copie"}}));
    EXPECT_EQ(copy["selected"], "Custom copie");
    // The rows are copied, the overlay identity is not: two profiles sharing one would share an
    // overlay.
    EXPECT_EQ(copy["rows"][0]["match"], "bonjour");
    EXPECT_NE(copy["overlayProfileId"], custom_overlay);  // a project of its own
    const json renamed = data_of(interactions(engine, {{"action", "rename"}, {"name", "Conserver"}}));
    // Renaming keeps the profile's place in the list and its overlay identity.
    EXPECT_EQ(renamed["profiles"], json({"Profil par défaut", "Custom", "Conserver"}));
    EXPECT_EQ(renamed["overlayProfileId"], copy["overlayProfileId"]);

    // Deleting selects the profile that took its place, else the one before.
    ASSERT_EQ(data_of(interactions(engine, {{"action", "select"}, {"name", "Custom"}}))["selected"], "Custom");
    // Traced on the list default, Custom, Conserver: deleting Custom at place 1 moves Conserver
    // there, so it is selected. Deleting Conserver at place 1 leaves nothing there, so the choice
    // falls back to the default at place 0.
    EXPECT_EQ(data_of(interactions(engine, {{"action", "delete"}}))["selected"], "Conserver");
    EXPECT_EQ(data_of(interactions(engine, {{"action", "delete"}}))["selected"], "Profil par défaut");
    const json none = data_of(interactions(engine, {{"action", "delete"}}));
    // With no profile left the selection is an empty name, not an error; only the next delete is
    // refused.
    EXPECT_EQ(none["selected"], "");
    EXPECT_EQ(none["profiles"], json::array());
    EXPECT_EQ(data_of(interactions(engine, {{"action", "delete"}})), "Aucun profil sélectionné.");
    engine.request("shutdown");
  }
  {
    // No profile left stays so after a restart.
    EngineProcess engine(dir.path());
    // The default profile is not made again when the stored list is empty, since an empty list is
    // a choice the user made.
    const json model = data_of(engine.request("snapshot"))["interactions"];
    EXPECT_EQ(model["profiles"], json::array());
    EXPECT_EQ(model["selected"], "");
    EXPECT_EQ(data_of(interactions(engine, {{"action", "create"}, {"name", "Seul"}}))["selected"], "Seul");
    // Reused for the new profile: the third engine below must report this same identity.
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
  // Fractions in hold and volume are chosen to show that a save keeps them as they are, without
  // rounding or clamping.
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
  // A bad key, a profile that exists but is not selected, a profile that does not exist, and a
  // save without rows. The error text counts actions from 1, so the row at index 0 is "Action 1".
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
  // The refused save aimed at this profile must not have landed here either.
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
    // Three rows were stored and the one with an unknown key is dropped, so the follow row moves
    // up to index 1.
    ASSERT_EQ(model["rows"].size(), 2u);
    EXPECT_EQ(model["rows"][0], row("j", "gardé"));
    // It was stored with its type alone, so members missing from an old file do not cost the row.
    EXPECT_EQ(model["rows"][1]["type"], "NewFollow");
    // The file held no identity, so the engine makes one at load. It has to be written back as
    // well, or the second start would give another one.
    overlay = model["overlayProfileId"].get<std::string>();
    EXPECT_EQ(overlay.size(), 36u);
    engine.request("shutdown");
  }
  EngineProcess engine(dir.path());
  EXPECT_EQ(data_of(engine.request("snapshot"))["interactions"]["overlayProfileId"], overlay);
}

// Sends saves without waiting for replies, then checks that the model, the file and a restarted
// engine agree on the last accepted one.
TEST(EngineInteractions, ConcurrentSavesLeaveTheLastValidOneWhole) {
  TempDir dir;
  {
    EngineProcess engine(dir.path());
    interactions(engine, {{"action", "create"}, {"name", "Shared"}});
    // Two windows saving at once, without waiting for each other; every
    // third save carries a key the engine refuses.
    std::vector<std::uint64_t> ids;
    json last_valid;
    // Of 60 saves, those with i % 3 == 2 are refused. The last one sent, 59, is among them, so the
    // rows that must remain are those of 58: a refusal after a good save may not undo it.
    for (int i = 0; i < 60; ++i) {
      json rows = json::array();
      // Each row names its window and its turn, so a mix of two saves would show as a difference.
      for (int r = 0; r < 50; ++r) rows.push_back(row(i % 3 == 2 ? "not-a-key" : "j", "window-" + std::to_string(i % 2) + "-" + std::to_string(i)));
      if (i % 3 != 2) last_valid = rows;
      // Returns the request's id at once, which lets the saves pile up in the engine; the replies
      // are matched by id afterwards.
      ids.push_back(engine.send_request("interactions", {{"action", "save"}, {"profile", "Shared"}, {"rows", rows}}));
    }
    for (std::size_t i = 0; i < ids.size(); ++i) {
      const json reply = engine.wait_reply(ids[i]);
      EXPECT_EQ(reply["ok"], i % 3 != 2) << i;
    }
    EXPECT_EQ(data_of(engine.request("snapshot"))["interactions"]["rows"], last_valid);
    // Read while the engine is still running: a save it has answered must already be in the file,
    // and the file must be whole.
    const json file = read_json(dir.path() / "interactions.json");
    ASSERT_FALSE(file.is_discarded());
    for (const json& profile : file["profiles"]) {
      if (profile["name"] == "Shared") EXPECT_EQ(profile["rows"], last_valid);
    }
    // The temporary file has served its purpose by the time the saves are answered, so none may be
    // left over.
    EXPECT_FALSE(fs::exists(dir.path() / "interactions.json.tmp"));
    engine.request("shutdown");
    EngineProcess again(dir.path());
    EXPECT_EQ(data_of(again.request("snapshot"))["interactions"]["rows"], last_valid);
  }
}

// One long story on one engine: a later step builds on the profiles that earlier ones created, so
// the order of the blocks matters.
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
  // Taken from the engine's model and not from the request, as the merge below is compared with
  // the rows as the engine holds them.
  const json custom_rows = data_of(engine.request("snapshot"))["interactions"]["rows"];

  // A TikFinity export is added at once, selected.
  const json tfc = data_of(engine.request("interaction_import_preview", {{"path", path_of("stream-game.tfc")}}));
  // This kind of file is imported by the preview itself, so there is no importId to commit and the
  // reply is already the new model.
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
  // Compares the whole model, so neither the selection nor a single row may have moved.
  EXPECT_EQ(data_of(engine.request("snapshot"))["interactions"], before);

  // A game profile waits for a choice.
  const json preview = data_of(engine.request("interaction_import_preview", {{"path", path_of("balloon-party.json")}}));
  EXPECT_EQ(preview["kind"], "game");
  EXPECT_EQ(preview["gameName"], "Balloon Party");
  EXPECT_EQ(preview["suggestedName"], "Balloon Party");
  // No game profile exists yet to update. The custom profiles are offered for a merge, with their
  // numbers of actions.
  EXPECT_EQ(preview["gameProfiles"], json::array());
  EXPECT_EQ(preview["customProfiles"], json({{{"name", "Profil par défaut"}, {"actionCount", 0}},
                                             {{"name", "Custom"}, {"actionCount", 2}},
                                             {{"name", "Stream game"}, {"actionCount", 4}}}));
  const std::string import_id = preview["importId"].get<std::string>();
  // A refused commit does not use up the import: the same identity works with a free name just
  // below.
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
  // A merge needs a custom profile as its target, and this one is a game's. The import stays open
  // for the next try.
  EXPECT_EQ(data_of(engine.request("interaction_import_commit", {{"importId", merge_id}, {"mode", "merge"}, {"name", ""}, {"target", "Existing game"}})),
            "Choisis un profil custom existant à fusionner.");
  const json merged = data_of(
      engine.request("interaction_import_commit", {{"importId", merge_id}, {"mode", "merge"}, {"name", ""}, {"target", "Custom"}}));
  // With an empty name the engine forms one from the game's name and the target's.
  EXPECT_EQ(merged["selected"], "Balloon Party + Custom");
  // Five game rows come first, then the two custom ones, at 5 and 6.
  ASSERT_EQ(merged["rows"].size(), 7u);
  EXPECT_EQ(merged["rows"][5], custom_rows[0]);
  EXPECT_EQ(merged["rows"][6], custom_rows[1]);

  // Update: reviewed first, then applied with a backup of the old version.
  interactions(engine, {{"action", "select"}, {"name", "Existing game"}});
  // Kept as the state before the update: the review, the kept identity and the backup are all
  // compared with it.
  const json existing = data_of(engine.request("snapshot"))["interactions"];
  const std::string update_id =
      data_of(engine.request("interaction_import_preview", {{"path", path_of("balloon-party-v2.json")}}))["importId"].get<std::string>();
  // The file's game must be the target's game, and Custom belongs to none.
  EXPECT_EQ(data_of(engine.request("interaction_import_update_preview", {{"importId", update_id}, {"target", "Custom"}})),
            "Choisis un profil existant du même jeu à mettre à jour.");
  const json review = data_of(engine.request("interaction_import_update_preview", {{"importId", update_id}, {"target", "Existing game"}}));
  EXPECT_EQ(review["oldVersion"], "1.0.0");
  EXPECT_EQ(review["newVersion"], "2.0.0");
  EXPECT_EQ(review["retainedActions"], 3);
  const fs::path backup = review["backupRoot"].get<std::string>();
  // The first part of the path relative to config, which shows that the backup lies inside the
  // engine's own folder.
  EXPECT_EQ(fs::relative(backup, config).begin()->string(), "backups");
  EXPECT_EQ(data_of(engine.request("snapshot"))["interactions"], existing);  // the review changed nothing
  // The review is required: without its reviewId the commit is refused, so a user cannot replace a
  // profile without having seen the changes. The same commit passes once the identity is added.
  EXPECT_EQ(data_of(engine.request("interaction_import_commit",
                                    {{"importId", update_id}, {"mode", "update"}, {"name", ""}, {"target", "Existing game"}})),
            "Vérifie les changements avant de mettre à jour le profil.");
  const json updated = data_of(engine.request(
      "interaction_import_commit",
      {{"importId", update_id}, {"mode", "update"}, {"name", ""}, {"target", "Existing game"}, {"reviewId", review["reviewId"]}}));
  EXPECT_EQ(updated["selected"], "Existing game");
  EXPECT_EQ(updated["gameProfile"]["gameVersion"], "2.0.0");
  // The overlay identity survives the update, so an overlay already set up for this profile goes
  // on working.
  EXPECT_EQ(updated["overlayProfileId"], existing["overlayProfileId"]);
  const json kept = read_json(backup / "profile.json");
  // The backup holds the rows and the version from before the update, enough to see what was
  // replaced.
  EXPECT_EQ(kept["rows"], existing["rows"]);
  EXPECT_EQ(kept["game"]["version"], "1.0.0");

  // Cancelled: released, and nothing changed.
  const json profiles = data_of(engine.request("snapshot"))["interactions"]["profiles"];
  const std::string cancel_id =
      data_of(engine.request("interaction_import_preview", {{"path", path_of("balloon-party.json")}}))["importId"].get<std::string>();
  // A cancel answers with an empty object and releases the import, so a commit that comes late is
  // told to start over.
  EXPECT_EQ(data_of(engine.request("interaction_import_cancel", {{"importId", cancel_id}})), json::object());
  EXPECT_EQ(data_of(engine.request("interaction_import_commit", {{"importId", cancel_id}, {"mode", "new"}, {"name", "Late"}, {"target", ""}})),
            "Import introuvable ou déjà terminé. Relance l’import du fichier.");
  EXPECT_EQ(data_of(engine.request("snapshot"))["interactions"]["profiles"], profiles);

  // Export of a game profile writes its complement beside it; reading it
  // back gives the same rows.
  const fs::path exported = dir.path() / "out" / "party.json";
  // The target folder is made here, before the export is asked for.
  fs::create_directories(exported.parent_path());
  const json written = data_of(engine.request("interaction_export", {{"path", exported.string()}}));
  // The complement's name comes from the exported file's: party.json gives party.complement.json
  // in the same folder.
  EXPECT_EQ(written["complement"], (dir.path() / "out" / "party.complement.json").string());
  const json reimported = data_of(engine.request("interaction_import_preview", {{"path", exported.string()}}));
  const json again = data_of(engine.request(
      "interaction_import_commit", {{"importId", reimported["importId"]}, {"mode", "new"}, {"name", "Round trip"}, {"target", ""}}));
  // Compared with the updated profile, the one selected at the time of the export.
  EXPECT_EQ(again["rows"], updated["rows"]);
  EXPECT_EQ(again["gameProfile"], updated["gameProfile"]);
}

TEST(EngineInteractions, SoundsCatalogueAndOverlayProfiles) {
  TempDir dir;
  EngineProcess engine(dir.path() / "config");
  fs::create_directories(dir.path() / "sounds");
  // An upper-case extension has to be accepted. Four bytes are enough here, so this request does
  // not decode the sound.
  std::ofstream(dir.path() / "sounds" / "Boom.WAV") << "RIFF";
  std::ofstream(dir.path() / "sounds" / "notes.txt") << "text";
  struct Case {
    fs::path path;
    json answer;
  };
  // The extension is judged before the file itself: the folder has none and gets the text about
  // formats, while missing.mp3 passes that step and is then not found.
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
  // rose is dereferenced from here on, so the test stops if the catalogue lacks it.
  ASSERT_NE(rose, catalog["gifts"].end());
  EXPECT_EQ((*rose)["diamonds"], 1);
  EXPECT_EQ((*rose)["id"], 5655);
  for (const json& gift : catalog["gifts"]) {
    const std::string image = gift["image"].get<std::string>();
    // Pictures travel inside the answer as PNG data; a gift without one has an empty text, not a
    // link to fetch.
    EXPECT_TRUE(image.empty() || image.starts_with("data:image/png;base64,")) << gift["name"];
  }
  // Asking for a region also remembers it in the model. The refused requests that follow must
  // leave FR in place; region codes are compared exactly, so "fr" is unknown.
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
  // Only an id is given: the checks below show what the engine fills in for the missing label and
  // tone.
  rose_row["overlay"] = {{"id", "block-2"}};
  const json saved = data_of(interactions(
      engine, {{"action", "save"}, {"profile", "Profil par défaut"}, {"rows", {row("k"), with_block, rose_row}}}));
  const json overlays = data_of(engine.request("gift_overlay", {{"action", "profiles"}}));
  ASSERT_EQ(overlays["profiles"].size(), 1u);
  EXPECT_EQ(overlays["profiles"][0]["id"], saved["overlayProfileId"]);
  EXPECT_EQ(overlays["profiles"][0]["name"], "Profil par défaut");
  // Three rows were saved and the first has no overlay block, so two items come out, in the order
  // of the rows.
  ASSERT_EQ(overlays["profiles"][0]["items"].size(), 2u);
  const json& chat = overlays["profiles"][0]["items"][0];
  // The item's name comes from the row's match and its text from the label. A chat row names no
  // gift, so both gift lists are empty.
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
  // Looks for a gift that no row names and whose picture differs from Rose's. With an equal
  // picture the request would rightly be answered.
  const auto unused = std::ranges::find_if(catalog["gifts"], [&](const json& g) {
    return g["name"] != "Rose" && !g["image"].get<std::string>().empty() && g["image"] != rose_image;
  });
  // An address on the web, another picture format, broken data and an empty text. The unused
  // gift's picture, added below when there is one, is well formed and refused only because no
  // profile names that gift.
  std::vector<json> refused_urls = {"https://p16-webcast.tiktokcdn.com/rose.png", "data:image/svg+xml;base64,PHN2Zz4=",
                                    "data:image/png;base64,<script>", ""};
  if (unused != catalog["gifts"].end()) refused_urls.push_back((*unused)["image"]);
  for (const json& url : refused_urls) {
    EXPECT_EQ(data_of(engine.request("gift_overlay", {{"action", "image"}, {"url", url}})), "Image du cadeau indisponible.")
        << url;
  }
}

// ------------------------------------------------------------------ generated games

// A game whose effects "e0", "e1"… each have `parameters` choice parameters
// of `options` options with labels of `label` characters: definitions as
// heavy as a test needs.
json game_doc(const std::string& version, int effects, int parameters = 1, int options = 2, std::size_t label = 8) {
  // The weight is the product of the counts: 4 parameters of 20 options with labels of 100
  // characters make 8,000 characters of labels per effect, before the JSON around them.
  json list = json::array();
  for (int e = 0; e < effects; ++e) {
    json defined = json::array();
    json values = json::array();
    for (int p = 0; p < parameters; ++p) {
      json choices = json::array();
      for (int o = 0; o < options; ++o) {
        choices.push_back({{"value", "o" + std::to_string(o)}, {"label", std::string(label, 'x')}, {"allowedEvents", json::array()}});
      }
      defined.push_back({{"id", "p" + std::to_string(p)}, {"type", "choice"}, {"label", "P" + std::to_string(p)}, {"options", choices}});
      // The default picks the first option, o0, so options must be at least 1 for the value to
      // exist.
      values.push_back({{"id", "p" + std::to_string(p)}, {"stringValue", "o0"}});
    }
    list.push_back({{"id", "e" + std::to_string(e)},
                    {"name", "Effet " + std::to_string(e)},
                    {"description", ""},
                    {"allowedEvents", {"NewGift", "NewChat"}},
                    {"parameters", defined},
                    {"defaults",
                     {{"enabled", true},
                      {"trigger",
                       {{"eventType", "NewGift"}, {"giftMatch", "any"}, {"giftNames", json::array()}, {"likesEvery", 100},
                        {"likeScope", "global"}, {"oncePerUser", false}, {"chatContains", ""}, {"perUserCooldownSeconds", 0}}},
                      {"parameters", values}}}});
  }
  return {{"format", "brindle.game-profile"},
          {"version", 1},
          {"name", "Mini"},
          {"game", {{"name", "Mini"}, {"version", version}, {"profileId", "mini"}}},
          {"effects", list}};
}

// Writes `stem`.json and, with rows, its complement beside it; answers the game file's path.
std::string write_game(const fs::path& folder, const std::string& stem, json doc, const json& rows = nullptr) {
  fs::create_directories(folder);
  // rows is null unless the caller gives some, and then no complement is written or named. An
  // empty array would still write one.
  if (!rows.is_null()) {
    // The game file names its complement by file name alone, so the two must stay in the same
    // folder. doc is a copy, so the caller's definition is untouched.
    doc["complement"] = stem + ".complement.json";
    std::ofstream(folder / (stem + ".complement.json")) << json{{"format", "brindle.game-complement"}, {"version", 1}, {"rows", rows}}.dump();
  }
  std::ofstream(folder / (stem + ".json")) << doc.dump();
  return (folder / (stem + ".json")).string();
}

// A further action on an effect that already has one. The rule identity sets it apart from the
// effect's own row, which carries a nativeId alone.
json added_action(const std::string& effect, int n) { return {{"nativeId", effect}, {"nativeRuleId", "rule-" + std::to_string(n)}}; }

// Reads the journal from a fresh snapshot, so it needs no waiting for logs events and also sees
// lines written while the engine was starting.
json journal_of(EngineProcess& engine) {
  json texts = json::array();
  const json snapshot = data_of(engine.request("snapshot"));
  for (const json& entry : snapshot["logs"]) texts.push_back(entry["text"]);
  return texts;
}

bool journal_has(EngineProcess& engine, const std::string& part) {
  for (const json& text : journal_of(engine)) {
    if (text.get<std::string>().find(part) != std::string::npos) return true;
  }
  return false;
}

json import_new(EngineProcess& engine, const std::string& path, const std::string& name) {
  const json preview = engine.request("interaction_import_preview", {{"path", path}});
  // A refused preview is returned as it is, so the caller reads the reason the same way whichever
  // step refused.
  if (preview["ok"] != true) return preview;
  return engine.request("interaction_import_commit",
                        {{"importId", preview["data"]["importId"]}, {"mode", "new"}, {"name", name}, {"target", ""}});
}

// An update that would pass the profile's limits is refused with its reason
// at the review, and nothing of the profile changes.
TEST(EngineInteractions, AnUpdatePastTheLimitsIsRefusedNotReplacedByTheGameAlone) {
  TempDir dir;
  EngineProcess engine(dir.path() / "config");
  // Two rows for the effects themselves, 998 added actions and 1000 custom rows: 2000 in all,
  // exactly the limit, which the import must still accept.
  json rows = {{{"nativeId", "e0"}}, {{"nativeId", "e1"}}};
  for (int i = 0; i < 998; ++i) rows.push_back(added_action("e0", i));
  for (int i = 0; i < 1000; ++i) rows.push_back(row("j", "custom " + std::to_string(i)));
  const json imported = import_new(engine, write_game(dir.path() / "files", "mini", game_doc("1.0.0", 2), rows), "Jeu");
  ASSERT_EQ(imported["ok"], true) << imported;
  ASSERT_EQ(imported["data"]["rows"].size(), 2000u);

  // Version 2 adds an effect: 2001 actions.
  const json preview = data_of(engine.request("interaction_import_preview",
                                              {{"path", write_game(dir.path() / "files", "mini-v2", game_doc("2.0.0", 3))}}));
  // Asks for the review only: the refusal has to come here, before the user is offered an update
  // that cannot be applied.
  const json review = engine.request("interaction_import_update_preview", {{"importId", preview["importId"]}, {"target", "Jeu"}});
  EXPECT_EQ(data_of(review), "Mise à jour impossible, rien n’a été modifié. Un profil ne peut pas dépasser 2000 actions.");
  // Reached only when the review wrongly passes. The update is then carried through, so that the
  // checks below show what it would have done to the profile.
  if (review["ok"] == true) {
    engine.request("interaction_import_commit", {{"importId", preview["importId"]}, {"mode", "update"}, {"name", ""},
                                                 {"target", "Jeu"}, {"reviewId", review["data"]["reviewId"]}});
  }
  const json after = data_of(engine.request("snapshot"))["interactions"];
  EXPECT_EQ(after["rows"].size(), 2000u);
  EXPECT_EQ(after["gameProfile"]["gameVersion"], "1.0.0");
}

// One row a save would refuse, found in the stored file at start, is set
// aside alone (kept in a file, said in the journal): the rest of the game
// profile stays exactly as the streamer left it.
TEST(EngineInteractions, AnInvalidStoredRowIsSetAsideAlone) {
  TempDir dir;
  const json effects = game_doc("1", 2)["effects"];
  // Differs from the effect's defaults, so a row rebuilt from the definition instead of kept would
  // be noticed.
  json disabled = effects[0]["defaults"];
  disabled["enabled"] = false;
  const json rows = {{{"nativeId", "e0"}, {"key", "a"}, {"game", {{"settings", disabled}}}},
                     {{"nativeId", "e1"}},
                     added_action("e1", 7),
                     row("j", "gardé"),
                     row("pas une touche", "refusé")};
  // Written straight to the stored file, since a save through the engine would refuse the last
  // row.
  std::ofstream(dir.path() / "interactions.json") << json{
      {"selected", "Jeu"},
      {"profiles", {{{"name", "Jeu"}, {"kind", "game"}, {"game", {{"name", "Mini"}, {"version", "1"}, {"profileId", "mini"}, {"effects", effects}}},
                     {"rows", rows}}}}}.dump();
  EngineProcess engine(dir.path());
  const json model = data_of(engine.request("snapshot"))["interactions"];
  // Five rows go in and the bad one alone is missing. The checks below look for what was personal
  // in the others: the switched-off setting, the key, the added rule and the custom text.
  ASSERT_EQ(model["rows"].size(), 4u) << model["rows"];
  EXPECT_EQ(model["rows"][0]["game"]["settings"]["enabled"], false);
  EXPECT_EQ(model["rows"][0]["key"], "a");
  EXPECT_EQ(model["rows"][2]["nativeRuleId"], "rule-7");
  EXPECT_EQ(model["rows"][3]["match"], "gardé");
  std::string line;
  for (const json& text : journal_of(engine)) {
    if (text.get<std::string>().starts_with("Profil « Jeu » : ")) line = text;
  }
  // The number is the row's place in the stored file, counted from 1.
  EXPECT_NE(line.find("Action 5 : touche inconnue « pas une touche »"), std::string::npos) << journal_of(engine);
  // The row itself is kept where the line says.
  bool kept = false;
  // The folder is searched for a file whose full path stands in the journal line, and that file
  // must hold the refused row's text. A file that is not JSON reads as discarded and does not
  // match.
  for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
    if (entry.is_regular_file() && line.find(entry.path().string()) != std::string::npos) {
      kept = read_json(entry.path()).dump().find("refusé") != std::string::npos;
    }
  }
  EXPECT_TRUE(kept) << line;
}

// A game's definitions are stored once per profile, whatever the number of
// actions that use them.
TEST(EngineInteractions, StoredProfilesHoldEachDefinitionOnce) {
  TempDir dir;
  json rows = {{{"nativeId", "e0"}}};
  // With the effect's own row this makes 151 actions.
  for (int i = 0; i < 150; ++i) rows.push_back(added_action("e0", i));
  // About 10 KB of definition for each of the 151 actions.
  const std::string path = write_game(dir.path() / "files", "mini", game_doc("1", 1, 4, 20, 100), rows);
  // Kept across the restart: the model still shows each action with its full definition, although
  // the file stores it once.
  json shown;
  {
    EngineProcess engine(dir.path() / "config");
    const json imported = import_new(engine, path, "Jeu");
    ASSERT_EQ(imported["ok"], true) << imported["error"];
    shown = imported["data"]["rows"];
    ASSERT_EQ(shown.size(), 151u);
    engine.request("shutdown");
  }
  // 151 copies of some 10 KB would come to about 1.5 MB, so the bound of 200,000 bytes holds only
  // if the definition is not repeated. The engine has been shut down by now, so the file is final.
  EXPECT_LT(fs::file_size(dir.path() / "config" / "interactions.json"), 200'000u);
  EngineProcess engine(dir.path() / "config");
  // The stored form is shorter but loses nothing: the restarted engine rebuilds the same rows.
  EXPECT_EQ(data_of(engine.request("snapshot"))["interactions"]["rows"], shown);
}

// Game files whose actions would make a profile too large for the studio to
// show or save are refused with a clear text before anything is stored.
TEST(EngineInteractions, AProfileTooLargeForTheStudioIsRefusedBeforeItIsStored) {
  TempDir dir;
  json rows = {{{"nativeId", "e0"}}};
  // 1000 actions stay under the limit of 2000, so it is the size and not the number that gets this
  // profile refused.
  for (int i = 0; i < 999; ++i) rows.push_back(added_action("e0", i));
  // About 70 KB of definition, 1000 actions: 70 MB once every action carries it.
  const std::string path = write_game(dir.path() / "files", "huge", game_doc("1", 1, 10, 30, 200), rows);
  EngineProcess engine(dir.path() / "config");
  const json before = data_of(engine.request("snapshot"))["interactions"];
  const json imported = import_new(engine, path, "Énorme");
  // data_of turns a refusal from either step into its text, so the test does not depend on which
  // of the two refuses.
  EXPECT_EQ(data_of(imported), "Profil trop volumineux : ses actions dépassent 3 Mo. Retire des actions ou allège les réglages du jeu.");
  EXPECT_EQ(data_of(engine.request("snapshot"))["interactions"], before);
  // The name must be absent from the file too: a profile stored first and refused later would be
  // met again at the next start.
  EXPECT_EQ(read_json(dir.path() / "config" / "interactions.json").dump().find("Énorme"), std::string::npos);
}

// A stored file written before profiles were bounded, larger than any other
// state file, still loads: every profile is there, and the actions past the
// bound are set aside (kept in a file, said in the journal).
TEST(EngineInteractions, AnOversizedStoredFileStillLoadsEveryProfile) {
  TempDir dir;
  // About 1.3 MB of definition; 55 actions that each carry it: over 64 MB.
  const json effects = game_doc("1", 1, 50, 100, 200)["effects"];
  // Turned into text once and repeated below, so the test writes 55 copies without holding them as
  // json objects.
  const std::string definition = json{{"name", effects[0]["name"]}, {"description", ""}, {"allowedEvents", effects[0]["allowedEvents"]},
                                      {"parameters", effects[0]["parameters"]}, {"settings", effects[0]["defaults"]},
                                      {"defaults", effects[0]["defaults"]}}.dump();
  {
    std::ofstream out(dir.path() / "interactions.json");
    // A small profile comes first and is selected, to show that an oversized neighbour does not
    // cost it anything.
    out << R"({"selected":"Petit","profiles":[{"name":"Petit","rows":[)" << row("j", "petit").dump() << R"(]},)"
        << R"({"name":"Gros","kind":"game","game":)"
        << json{{"name", "Mini"}, {"version", "1"}, {"profileId", "mini"}, {"effects", effects}}.dump() << R"(,"rows":[)";
    for (int i = 0; i < 55; ++i) {
      // The first row is the effect's own and has no rule identity; the other 54 are added
      // actions, rule-1 to rule-54.
      out << (i ? "," : "") << R"({"nativeId":"e0",)" << (i ? R"("nativeRuleId":"rule-)" + std::to_string(i) + "\"," : "")
          << R"("key":"","hold":0,"sound":"","volume":1,"type":"NewGift","match":"","likesEvery":"","game":)" << definition << "}";
    }
    out << "]}]}";
  }
  // Checks the set-up itself: 64u << 20 is 67,108,864 bytes, and 55 copies of about 1.3 MB pass
  // it. A smaller file would test nothing.
  ASSERT_GT(fs::file_size(dir.path() / "interactions.json"), 64u << 20);
  EngineProcess engine(dir.path());
  // Reading such a file takes a while on a busy machine: a generous wait.
  const std::uint64_t id = engine.send_request("snapshot");
  // The request was sent by hand so that its reply, found by id, can be waited for three minutes.
  const auto reply = engine.wait_for([&](const json& m) { return m.value("kind", "") == "reply" && m.value("id", 0ull) == id; }, 0,
                                     std::chrono::minutes(3));
  ASSERT_TRUE(reply);
  const json model = data_of(*reply)["interactions"];
  EXPECT_EQ(model["profiles"], json({"Petit", "Gros"}));
  EXPECT_EQ(model["rows"], json::array({row("j", "petit")}));
  // Too large is not broken: the file may not be moved aside as unreadable.
  EXPECT_FALSE(fs::exists(dir.path() / "interactions.json.corrupt"));
  const json big = data_of(interactions(engine, {{"action", "select"}, {"name", "Gros"}}));
  // At least the first action fits within the bound and not all 55 do; the rest are the ones the
  // journal speaks of.
  ASSERT_GE(big["rows"].size(), 1u);
  EXPECT_LT(big["rows"].size(), 55u);
  EXPECT_EQ(big["rows"][0]["nativeId"], "e0");
  EXPECT_TRUE(journal_has(engine, "Profil « Gros » : ")) << journal_of(engine);
  // 16u << 20 is 16,777,216 bytes. The file is smaller than that only because the engine has
  // written it again in its shorter form.
  EXPECT_LT(fs::file_size(dir.path() / "interactions.json"), 16u << 20) << "written back with each definition once";
}

// The interactions overlay reads a profile's identity and its rows' block
// identities back from its own store, where neither may pass 80 characters:
// longer ones never get in, by import, save or a file edited by hand.
TEST(EngineInteractions, OverlayIdentitiesStayWithinWhatTheOverlayReads) {
  TempDir dir;
  const std::string long_profile_id(300, 'p');
  json with_block = row("j", "bloc");
  // One character past the limit of 80, to test the edge, while the profile identity is far beyond
  // it.
  with_block["overlay"] = {{"id", std::string(81, 'b')}, {"enabled", true}};
  std::ofstream(dir.path() / "interactions.json") << json{
      {"selected", "Stocké"},
      {"profiles", {{{"name", "Stocké"}, {"overlayProfileId", long_profile_id}, {"rows", {with_block}}}}}}.dump();
  fs::create_directories(dir.path() / "files");
  std::ofstream(dir.path() / "files" / "long.json")
      << json{{"format", "brindle.interactions"}, {"name", "Importé"}, {"overlayProfileId", long_profile_id}, {"rows", {row("k")}}}.dump();
  std::ofstream(dir.path() / "files" / "block.json")
      << json{{"format", "brindle.interactions"}, {"name", "Bloc"}, {"rows", {with_block}}}.dump();

  EngineProcess stored(dir.path());
  const json model = data_of(stored.request("snapshot"))["interactions"];
  // A stored identity that is too long is replaced at load, and the profile is kept.
  EXPECT_LE(model["overlayProfileId"].get<std::string>().size(), 80u);
  ASSERT_EQ(model["rows"].size(), 1u) << "the row stays, with an identity of its own";
  EXPECT_LE(model["rows"][0]["overlay"]["id"].get<std::string>().size(), 80u);
  // Only the block's identity changes; its other members stay as stored.
  EXPECT_EQ(model["rows"][0]["overlay"]["enabled"], true);

  const json imported = data_of(stored.request("interaction_import_preview", {{"path", (dir.path() / "files" / "long.json").string()}}));
  EXPECT_EQ(imported["selected"], "Importé");
  // An import treats a profile identity like the stored file does: it is replaced, not refused.
  EXPECT_LE(imported["overlayProfileId"].get<std::string>().size(), 80u);
  // A block identity is handled otherwise here: an import or a save that carries one too long is
  // refused, since its sender can still correct it.
  EXPECT_EQ(data_of(stored.request("interaction_import_preview", {{"path", (dir.path() / "files" / "block.json").string()}})),
            "Action 1 : bloc d’overlay invalide.");
  // The import above left Importé selected, so the save gets past the profile check and is refused
  // for its block.
  EXPECT_EQ(data_of(interactions(stored, {{"action", "save"}, {"profile", "Importé"}, {"rows", {with_block}}})),
            "Action 1 : bloc d’overlay invalide.");
}

}  // namespace
}  // namespace vey::test
