// Profile files (export, import, TikFinity, game profiles) and the review of
// a game profile update.
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "engine_process.h"
#include "fixtures.h"
#include "game_import.h"
#include "interaction_rules.h"
#include "profile_files.h"

namespace vey {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

using test::kFixtures;

void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

GameFile read_game(const fs::path& path, const fs::path& store) {
  auto file = read_profile_file(path, store);
  EXPECT_TRUE(file) << (file ? "" : file.error());
  EXPECT_TRUE(file && std::holds_alternative<GameFile>(*file));
  return std::get<GameFile>(*file);
}

json row_named(const json& rows, const std::string& name) {
  for (const json& row : rows) {
    if (row.contains("game") && row["game"]["name"] == name) return row;
  }
  return nullptr;
}

TEST(ProfileFiles, CustomProfileRoundTripKeepsEveryRowAndCopiesItsSounds) {
  TempDir dir;
  const fs::path sound = dir.path() / "mine" / "boom.wav";
  write_text(sound, std::string("RIFF\x24\0\0\0WAVE", 12) + "-not-really-a-wave");
  InteractionProfile profile;
  profile.name = "Custom";
  profile.overlay_id = "overlay-of-custom";
  profile.rows = normalise_rows(
                     json::array({
                         {{"type", "NewGift"}, {"match", "Rose"}, {"key", "j"}, {"hold", 0.35}, {"sound", sound.string()},
                          {"volume", 1.5},
                          {"giftInfo", {{"id", 5655}, {"name", "Rose"}, {"image", ""}, {"diamonds", 1}}},
                          {"overlay", {{"id", "block-1"}, {"enabled", true}, {"label", "+50"}, {"tone", "bonus"}}}},
                         {{"type", "NewLikes"}, {"likesEvery", "100"}, {"sound", sound.string()}},
                         {{"type", "NewFollow"},
                          {"webhook", {{"url", "https://game.example/hook"}, {"name", "Jeu"}, {"enabled", true}, {"minCoins", 0}}}},
                     }),
                     profile)
                     .value();

  const fs::path target = dir.path() / "out" / "interactions.json";
  fs::create_directories(target.parent_path());
  const auto written = export_profile_file(profile, target);
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ((*written)["sounds"], 1);  // one file, used twice
  EXPECT_EQ(read_text(dir.path() / "out" / "interactions.sons" / "boom.wav"), read_text(sound));

  const fs::path store = dir.path() / "config" / "sounds";
  auto read = read_profile_file(target, store);
  ASSERT_TRUE(read) << read.error();
  const auto& imported = std::get<InteractionProfile>(*read);
  EXPECT_EQ(imported.name, "Custom");
  EXPECT_EQ(imported.kind, "");
  EXPECT_EQ(imported.overlay_id, "overlay-of-custom");
  // The sound now lives in our own folder, with the same bytes.
  ASSERT_EQ(imported.rows.size(), 3u);
  EXPECT_EQ(imported.rows[0]["sound"], (store / "boom.wav").string());
  EXPECT_EQ(imported.rows[1]["sound"], (store / "boom.wav").string());
  EXPECT_EQ(read_text(store / "boom.wav"), read_text(sound));
  json expected = profile.rows;
  json got = imported.rows;
  for (std::size_t i = 0; i < 2; ++i) expected[i]["sound"] = got[i]["sound"] = "";
  EXPECT_EQ(got, expected);
}

TEST(ProfileFiles, GameProfileReadsItsComplementAndRoundTrips) {
  TempDir dir;
  const GameFile file = read_game(kFixtures / "balloon-party.json", dir.path() / "sounds");
  EXPECT_EQ(file.game.name, "Balloon Party");
  EXPECT_EQ(file.game.version, "1.0.0");
  EXPECT_EQ(file.suggested_name, "Balloon Party");
  // The complement's three natives, the one it leaves out with its defaults, then its custom row.
  ASSERT_EQ(file.rows.size(), 5u);
  std::vector<std::string> order;
  for (const json& row : file.rows) order.push_back(row.value("nativeId", "custom"));
  EXPECT_EQ(order, (std::vector<std::string>{"balloons", "confetti", "special", "welcome", "custom"}));
  EXPECT_EQ(file.rows[0]["match"], "TikTok");
  EXPECT_EQ(file.rows[0]["key"], "j");
  EXPECT_EQ(file.rows[0]["game"]["settings"]["parameters"][0]["intValue"], 80);
  EXPECT_EQ(file.rows[1]["game"]["settings"], file.rows[1]["game"]["defaults"]);
  EXPECT_EQ(file.rows[3]["game"]["settings"], file.rows[3]["game"]["defaults"]);
  EXPECT_EQ(file.rows[4]["match"], "bonjour");

  InteractionProfile profile = new_game_profile(file, "Imported game");
  json rule = file.rows[2];
  rule["nativeRuleId"] = "rule-0b7e4c1e-1111-4a2b-8c3d-123456789abc";
  rule["game"]["settings"]["trigger"]["giftNames"] = {"Galaxy"};
  profile.rows.push_back(rule);
  profile.rows = normalise_rows(profile.rows, profile).value();

  const fs::path target = dir.path() / "export" / "party.json";
  fs::create_directories(target.parent_path());
  const auto written = export_profile_file(profile, target);
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ((*written)["complement"], (dir.path() / "export" / "party.complement.json").string());
  const GameFile again = read_game(target, dir.path() / "sounds");
  EXPECT_EQ(again.rows, profile.rows);
  EXPECT_EQ(game_info_json(again.game), game_info_json(*profile.game));
}

TEST(ProfileFiles, TikfinityBindingsBecomeWebhookRows) {
  TempDir dir;
  auto read = read_profile_file(kFixtures / "stream-game.tfc", dir.path());
  ASSERT_TRUE(read) << read.error();
  const auto& profile = std::get<InteractionProfile>(*read);
  EXPECT_EQ(profile.kind, "tikfinity");
  EXPECT_EQ(profile.name, "Stream game");
  EXPECT_FALSE(profile.game);
  struct Expected {
    const char* type;
    const char* match;
    const char* likes;
    const char* name;
    bool enabled;
    int min_coins;
  };
  // The receiver is on this computer: every webhook comes in switched off.
  const std::vector<Expected> expected = {
      {"NewGift", "Rose", "", "Lot spécial", false, 1},
      {"NewLikes", "", "500", "Pluie de likes", false, 0},
      {"NewFollow", "", "", "Bienvenue", false, 0},
      // Bound to no event: kept, switched off until the streamer configures it.
      {"NewGift", "", "", "Lot spécial personnalisé", false, 0},
  };
  ASSERT_EQ(profile.rows.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const json& row = profile.rows[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(row["type"], expected[i].type);
    EXPECT_EQ(row["match"], expected[i].match);
    EXPECT_EQ(row["likesEvery"], expected[i].likes);
    EXPECT_EQ(row["webhook"]["name"], expected[i].name);
    EXPECT_EQ(row["webhook"]["enabled"], expected[i].enabled);
    EXPECT_EQ(row["webhook"]["minCoins"], expected[i].min_coins);
    EXPECT_EQ(row["webhook"]["url"], "http://127.0.0.1:8832/action?id=" + std::to_string(i + 1));
    EXPECT_FALSE(row.contains("nativeId"));
  }
}

TEST(ProfileFiles, BadFilesAreRefusedWithAFrenchText) {
  TempDir dir;
  const std::string game = read_text(kFixtures / "balloon-party.json");
  const std::string complement = read_text(kFixtures / "balloon-party.complement.json");
  const auto custom_with_rows = [](std::size_t count) {
    json rows = json::array();
    for (std::size_t i = 0; i < count; ++i) rows.push_back({{"type", "NewFollow"}});
    return json{{"format", "brindle.interactions"}, {"version", 1}, {"name", "Big"}, {"rows", rows}}.dump();
  };
  json duplicate_ids = json::parse(custom_with_rows(2));
  duplicate_ids["rows"][0]["overlay"] = {{"id", "same"}};
  duplicate_ids["rows"][1]["overlay"] = {{"id", "same"}};
  json same_effect_names = json::parse(game);
  same_effect_names["effects"][1]["name"] = same_effect_names["effects"][0]["name"];
  same_effect_names.erase("complement");
  json same_effect_ids = same_effect_names;
  same_effect_ids["effects"][1]["id"] = same_effect_ids["effects"][0]["id"];
  json tfc_same_ids = json::parse(read_text(kFixtures / "stream-game.tfc"));
  tfc_same_ids["actions"][1]["id"] = 1;
  json bad_row = json::parse(custom_with_rows(1));
  bad_row["rows"][0]["key"] = "invalid_key";

  const std::string unrecognised = "Fichier non reconnu : choisis un profil exporté par Brindle ou un export TikFinity (.tfc).";
  struct Case {
    const char* what;
    std::string content;  // written as "file.json" (with the complement beside it)
    std::string error;
  };
  const std::vector<Case> cases = {
      {"not JSON", "profile: yes", unrecognised},
      {"empty", "", unrecognised},
      {"truncated", game.substr(0, game.size() / 2), unrecognised},
      {"JSON of another shape", R"({"profiles": []})", unrecognised},
      {"a complement alone", complement, unrecognised},
      {"nested 100000 deep", std::string(100'000, '[') + std::string(100'000, ']'), unrecognised},
      {"100000 rows", custom_with_rows(100'000), "Un profil ne peut pas dépasser 1000 actions."},
      {"a row the rules refuse", bad_row.dump(),
       "Action 1 : touche inconnue « invalid_key ». Exemples : j, space, up, f5."},
      {"two rows with one identity", duplicate_ids.dump(), "Profil invalide : deux actions portent la même identité."},
      {"two TikFinity actions with one identity", tfc_same_ids.dump(),
       "Profil invalide : deux actions portent la même identité."},
      {"two effects with one name", same_effect_names.dump(), "Profil invalide : deux éléments portent le même nom."},
      {"two effects with one identity", same_effect_ids.dump(),
       "Profil de jeu invalide : deux effets portent la même identité."},
      {"a game file without its complement", game,
       "Fichier complémentaire du profil de jeu introuvable : balloon-party.complement.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path path = dir.path() / c.what / "file.json";
    write_text(path, c.content);
    const auto read = read_profile_file(path, dir.path() / "sounds");
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), c.error);
  }

  // Too large: refused from its size, before anything is read.
  const fs::path huge = dir.path() / "huge.json";
  write_text(huge, "{");
  fs::resize_file(huge, 100u << 20);
  EXPECT_EQ(read_profile_file(huge, dir.path()).error(), "Fichier trop volumineux : un profil ne peut pas dépasser 16 Mo.");
  EXPECT_EQ(read_profile_file(dir.path() / "missing.json", dir.path()).error(), "Fichier introuvable ou illisible.");
  EXPECT_EQ(read_profile_file(dir.path(), dir.path()).error(), "Fichier introuvable ou illisible.");
}

TEST(ProfileFiles, SoundsOutsideTheExportFolderAreNotFollowed) {
  TempDir dir;
  write_text(dir.path() / "secret.wav", "secret");
  const json doc{{"format", "brindle.interactions"},
                 {"name", "Sneaky"},
                 {"rows", {{{"type", "NewFollow"}, {"sound", "../secret.wav"}},
                           {{"type", "NewFollow"}, {"sound", "notes.txt"}}}}};
  write_text(dir.path() / "inside" / "notes.txt", "text");
  write_text(dir.path() / "inside" / "file.json", doc.dump());
  auto read = read_profile_file(dir.path() / "inside" / "file.json", dir.path() / "store");
  ASSERT_TRUE(read) << read.error();
  const auto& profile = std::get<InteractionProfile>(*read);
  EXPECT_EQ(profile.rows[0]["sound"], "");
  EXPECT_EQ(profile.rows[1]["sound"], "");
  EXPECT_FALSE(fs::exists(dir.path() / "store"));
}

// An imported file can only bring sounds that are audio files of its own
// folder: an absolute path, a link (to a file or through a folder), a path
// out of the folder or a file that is not audio is dropped and said; what is
// kept is copied into the studio's own folder.
TEST(ProfileFiles, ImportedSoundsComeOnlyFromTheFilesOwnFolder) {
  TempDir dir;
  const fs::path inside = dir.path() / "inside";
  const fs::path secret = dir.path() / "elsewhere" / "id_test.wav";
  write_text(secret, std::string("RIFF\x24\0\0\0WAVE", 12) + "private");
  write_text(inside / "ok.wav", std::string("RIFF\x24\0\0\0WAVE", 12) + "sound");
  write_text(inside / "tune.mp3", "ID3\x03" "tune");
  write_text(inside / "key.wav", "-----BEGIN OPENSSH PRIVATE KEY-----");
  fs::create_symlink(secret, inside / "link.wav");
  fs::create_symlink(secret.parent_path(), inside / "linked");
  struct Case {
    std::string sound;
    bool kept;
  };
  const std::vector<Case> cases = {
      {"ok.wav", true},
      {"tune.mp3", true},
      {(inside / "ok.wav").string(), true},
      {secret.string(), false},
      {"link.wav", false},
      {"linked/id_test.wav", false},
      {"../elsewhere/id_test.wav", false},
      {"key.wav", false},
      {"missing.wav", false},
  };
  json rows = json::array();
  for (const auto& c : cases) rows.push_back({{"type", "NewFollow"}, {"sound", c.sound}});
  write_text(inside / "file.json", json{{"format", "brindle.interactions"}, {"name", "Sons"}, {"rows", rows}}.dump());
  const fs::path store = dir.path() / "config" / "sounds";
  std::vector<std::string> notes;
  auto read = read_profile_file(inside / "file.json", store, &notes);
  ASSERT_TRUE(read) << read.error();
  const auto& profile = std::get<InteractionProfile>(*read);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string got = profile.rows[i]["sound"].get<std::string>();
    if (cases[i].kept) {
      EXPECT_EQ(fs::path(got).parent_path(), store) << cases[i].sound;
    } else {
      EXPECT_EQ(got, "") << cases[i].sound;
    }
  }
  EXPECT_EQ(read_text(store / "ok.wav"), read_text(inside / "ok.wav"));
  for (const auto& entry : fs::directory_iterator(store)) {
    EXPECT_EQ(read_text(entry.path()).find("private"), std::string::npos) << entry.path();
  }
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0], "6 sons du fichier n’ont pas été importés : seuls les fichiers audio rangés à côté du profil le sont.");
}

// An export copies the audio files its rows name and nothing else, whatever
// a row names.
TEST(ProfileFiles, ExportCopiesOnlyAudioFiles) {
  TempDir dir;
  const fs::path key = dir.path() / "home" / "key.wav";
  const fs::path tune = dir.path() / "home" / "tune.ogg";
  write_text(key, "-----BEGIN OPENSSH PRIVATE KEY-----");
  write_text(tune, "OggS\0tune");
  InteractionProfile profile;
  profile.name = "Sons";
  profile.rows = normalise_rows(json::array({{{"type", "NewFollow"}, {"sound", key.string()}},
                                             {{"type", "NewShare"}, {"sound", tune.string()}}}),
                                profile)
                     .value();
  const fs::path target = dir.path() / "out" / "sons.json";
  fs::create_directories(target.parent_path());
  const auto written = export_profile_file(profile, target);
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ((*written)["sounds"], 1);
  std::set<std::string> copied;
  for (const auto& entry : fs::directory_iterator(dir.path() / "out" / "sons.sons")) copied.insert(entry.path().filename().string());
  EXPECT_EQ(copied, (std::set<std::string>{"tune.ogg"}));
  const json doc = json::parse(read_text(target));
  EXPECT_EQ(doc["rows"][0]["sound"], "");
  EXPECT_EQ(doc["rows"][1]["sound"], "sons.sons/tune.ogg");
}

// A webhook of an imported file that calls this computer or its local
// network comes in switched off, said in the import's notes; one that calls
// elsewhere keeps its state.
TEST(ProfileFiles, ImportedWebhooksToTheLocalNetworkComeInSwitchedOff) {
  TempDir dir;
  const auto hook = [](const std::string& url, bool enabled) {
    return json{{"type", "NewFollow"}, {"webhook", {{"url", url}, {"name", "W"}, {"enabled", enabled}}}};
  };
  const json rows = {hook("http://192.168.1.20:8832/a", true), hook("https://game.example.com/hook", true),
                     hook("http://127.0.0.1/a", false)};
  write_text(dir.path() / "file.json", json{{"format", "brindle.interactions"}, {"name", "Hooks"}, {"rows", rows}}.dump());
  std::vector<std::string> notes;
  auto read = read_profile_file(dir.path() / "file.json", dir.path() / "store", &notes);
  ASSERT_TRUE(read) << read.error();
  const auto& profile = std::get<InteractionProfile>(*read);
  EXPECT_EQ(profile.rows[0]["webhook"]["enabled"], false);
  EXPECT_EQ(profile.rows[1]["webhook"]["enabled"], true);
  EXPECT_EQ(profile.rows[2]["webhook"]["enabled"], false);
  EXPECT_EQ(notes, (std::vector<std::string>{"1 webhook vers cet ordinateur ou le réseau local a été importé désactivé : "
                                             "vérifie son adresse puis active-le."}));
}

TEST(GameImportReview, UpdateKeepsTheStreamersWorkAndCountsWhatChanges) {
  TempDir dir;
  const GameFile v1 = read_game(kFixtures / "balloon-party.json", dir.path() / "sounds");
  const GameFile v2 = read_game(kFixtures / "balloon-party-v2.json", dir.path() / "sounds");
  InteractionProfile existing = new_game_profile(v1, "Existing game");
  // The streamer's own work: a sound and an overlay block on a native, the
  // welcome moved to likes (which v2 no longer takes), two added actions.
  existing.rows[0]["sound"] = "/sounds/pop.wav";
  existing.rows[0]["overlay"] = {{"id", "block-balloons"}, {"enabled", true}, {"label", "+50"}, {"tone", "bonus"}};
  existing.rows[3]["game"]["settings"]["trigger"]["eventType"] = "NewLikes";
  json kept_rule = existing.rows[0];
  kept_rule["nativeRuleId"] = "rule-kept";
  kept_rule["game"]["settings"]["parameters"][0]["intValue"] = 20;
  json lost_rule = existing.rows[2];
  lost_rule["nativeRuleId"] = "rule-lost";
  existing.rows.push_back(kept_rule);
  existing.rows.push_back(lost_rule);
  existing.rows = normalise_rows(existing.rows, existing).value();
  const InteractionProfile before = existing;

  const UpdateReview review = review_update(existing, v2, dir.path() / "backup").value();
  const json& r = review.reply;
  EXPECT_EQ(r["oldVersion"], "1.0.0");
  EXPECT_EQ(r["newVersion"], "2.0.0");
  EXPECT_EQ(r["oldProfileId"], "balloon-party.v1");
  EXPECT_EQ(r["newProfileId"], "balloon-party.v2");
  EXPECT_EQ(r["retainedActions"], 3);  // balloons, welcome, confetti
  EXPECT_EQ(r["addedActions"], 1);     // fireworks
  EXPECT_EQ(r["removedActions"], 1);   // special
  EXPECT_EQ(r["customActions"], 1);
  EXPECT_EQ(r["retainedRules"], 1);
  EXPECT_EQ(r["removedRules"], 1);
  EXPECT_EQ(r["resetValues"], 2);      // 80 balloons above 50, likes for the welcome
  EXPECT_EQ(r["disabledActions"], 2);
  EXPECT_EQ(r["backupRoot"], (dir.path() / "backup").string());
  std::multiset<std::string> reasons;
  for (const json& warning : r["warnings"]) reasons.insert(warning["reason"].get<std::string>());
  EXPECT_EQ(reasons, (std::multiset<std::string>{"parameter", "event", "removed_parameter", "removed_action", "removed_rule"}));
  const json event_warning = *std::ranges::find_if(r["warnings"], [](const json& w) { return w["reason"] == "event"; });
  EXPECT_EQ(event_warning, (json{{"action", "Lot de bienvenue"}, {"field", "Événement"}, {"reason", "event"},
                                 {"before", "NewLikes"}, {"after", "NewFollow"}}));

  // Reviewing changes nothing.
  EXPECT_EQ(profile_json(existing), profile_json(before));
  EXPECT_TRUE(same_state(review, existing));

  const InteractionProfile& updated = review.result;
  EXPECT_EQ(updated.name, "Existing game");
  EXPECT_EQ(updated.overlay_id, existing.overlay_id);
  EXPECT_EQ(updated.game->version, "2.0.0");
  const json balloons = row_named(updated.rows, "Lâcher de ballons");
  EXPECT_EQ(balloons["sound"], "/sounds/pop.wav");
  EXPECT_EQ(balloons["overlay"]["id"], "block-balloons");
  EXPECT_EQ(balloons["game"]["settings"]["parameters"][0]["intValue"], 10);  // the new default
  EXPECT_EQ(balloons["game"]["settings"]["enabled"], false);
  EXPECT_TRUE(row_named(updated.rows, "Cadeau spécial").is_null());
  EXPECT_FALSE(row_named(updated.rows, "Feu d’artifice").is_null());
  // The new effect comes after the game's other interactions; the rest keeps its order.
  std::vector<std::string> order;
  for (const json& row : updated.rows) order.push_back(row.value("nativeRuleId", row.value("nativeId", "custom")));
  EXPECT_EQ(order, (std::vector<std::string>{"balloons", "confetti", "welcome", "fireworks", "custom", "rule-kept"}));
  EXPECT_EQ(updated.rows[4], existing.rows[4]);
  EXPECT_TRUE(normalise_rows(updated.rows, updated));

  // The profile changed after the review: the review no longer stands.
  existing.rows[4]["key"] = "k";
  EXPECT_FALSE(same_state(review, existing));
}

TEST(GameImportReview, WarningsStopAtAHundredWhileTheCountsGoOn) {
  TempDir dir;
  const GameFile v1 = read_game(kFixtures / "balloon-party.json", dir.path() / "sounds");
  const GameFile v2 = read_game(kFixtures / "balloon-party-v2.json", dir.path() / "sounds");
  InteractionProfile existing = new_game_profile(v1, "Existing game");
  for (int i = 0; i < 150; ++i) {  // added actions of the effect v2 drops
    json rule = existing.rows[2];
    rule["nativeRuleId"] = "rule-" + std::to_string(i);
    existing.rows.push_back(rule);
  }
  const json review = review_update(existing, v2, dir.path()).value().reply;
  EXPECT_EQ(review["removedRules"], 150);
  EXPECT_EQ(review["warnings"].size(), 100u);
}

TEST(GameImportReview, MergeAppendsTheCustomRowsUntouched) {
  TempDir dir;
  const GameFile file = read_game(kFixtures / "balloon-party.json", dir.path() / "sounds");
  InteractionProfile custom{"Custom", json::array(), "", std::nullopt, "custom-id"};
  custom.rows = normalise_rows(json::array({{{"type", "NewChat"}, {"match", "bonjour"}, {"key", "a"}},
                                            {{"type", "NewFollow"}, {"overlay", {{"id", "o1"}}}}}),
                               custom)
                    .value();
  const auto merged = merged_game_profile(file, custom, "Merged");
  ASSERT_TRUE(merged) << merged.error();
  EXPECT_EQ(merged->kind, "game");
  ASSERT_EQ(merged->rows.size(), 7u);
  EXPECT_EQ(merged->rows[5], custom.rows[0]);
  EXPECT_EQ(merged->rows[6], custom.rows[1]);
  EXPECT_NE(merged->overlay_id, "custom-id");

  // A merge that would pass the limits is refused as a whole.
  custom.rows = json(std::vector<json>(1000, custom.rows[0]));
  EXPECT_EQ(merged_game_profile(file, custom, "Too big").error(),
            "Un profil de jeu ne peut pas dépasser 1000 actions personnalisées.");
}

}  // namespace
}  // namespace vey
