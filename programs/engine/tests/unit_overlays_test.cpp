// The overlays' settings rules, live data and operations, without a process.
#include <gtest/gtest.h>

#include "engine_process.h"
#include "overlays/live_data.h"
#include "overlays/overlay_service.h"
#include "overlays/schema.h"

namespace vey::overlays {
namespace {

using test::TempDir;

struct NormaliseCase {
  const char* name;
  json (*normalise)(const json&);
  json input;
  const char* key;
  json expected;
};

TEST(OverlaySettings, EachKeyFollowsItsPagesRule) {
  const std::string huge(1 << 20, 'x');
  const NormaliseCase cases[] = {
      {"opacity keeps its fraction", normalise_leaderboard, {{"frameOpacity", 0.853}}, "frameOpacity", 0.853},
      {"size to nearest integer", normalise_leaderboard, {{"fontSize", 26.6}}, "fontSize", 27},
      {"half rounds up", normalise_leaderboard, {{"rowGap", 2.5}}, "rowGap", 3},
      {"width clamped", normalise_leaderboard, {{"width", 5000}}, "width", 1000},
      {"numeric text refused", normalise_leaderboard, {{"width", "500"}}, "width", 440},
      {"unknown font", normalise_leaderboard, {{"font", "comic"}}, "font", "barlow"},
      {"unknown effect", normalise_leaderboard, {{"top2Effect", "glow"}}, "top2Effect", "pulse"},
      {"colour case kept", normalise_leaderboard, {{"textColor", "#AbCdEf"}}, "textColor", "#AbCdEf"},
      {"short colour refused", normalise_leaderboard, {{"textColor", "#fff"}}, "textColor", "#ffffff"},
      {"boolean only", normalise_leaderboard, {{"autoScroll", 0}}, "autoScroll", true},
      {"goal not below 1", normalise_likes_goals, {{"goal", 0}}, "goal", 1},
      {"goal font system", normalise_likes_goals, {{"font", "system"}}, "font", "system"},
      {"title controls removed", normalise_likes_goals, {{"title", "A\nB\tC\x7f"}}, "title", "ABC"},
      {"title cut to 60", normalise_likes_goals, {{"title", std::string(70, 'a')}}, "title", std::string(60, 'a')},
      {"huge title cut", normalise_likes_goals, {{"title", huge}}, "title", std::string(60, 'x')},
      {"empty title allowed", normalise_likes_goals, {{"title", ""}}, "title", ""},
      {"top gift long title refused", normalise_top_gift, {{"titleText", std::string(81, 'a')}}, "titleText", "Top gift"},
      {"top gift title line feed", normalise_top_gift, {{"titleText", "a\nb"}}, "titleText", "Top gift"},
      {"top gift 80 emoji", normalise_top_gift, {{"titleText", [] { std::string s; for (int i = 0; i < 80; ++i) s += "😀"; return s; }()}}, "titleText", [] { std::string s; for (int i = 0; i < 80; ++i) s += "😀"; return s; }()},
      {"decimal duration", normalise_top_gift, {{"giftDuration", 2.35}}, "giftDuration", 2.35},
      {"integer gift size", normalise_top_gift, {{"giftSize", 199.6}}, "giftSize", 200},
      {"fusion width", normalise_fusion, {{"width", 5000}}, "width", 1920},
      {"fusion list", normalise_fusion, {{"overlays", {"cards", "nope", "cards", "top-gift", 3}}}, "overlays", {"cards", "top-gift"}},
      {"fusion list cut to 8", normalise_fusion, {{"overlays", {"cards", "top-gift", "cards", "last-follow", "top-gifters", "likes-leaderboard", "follow-alerts"}}}, "overlays", {"cards", "top-gift", "last-follow", "top-gifters", "likes-leaderboard", "follow-alerts"}},
      {"last follow blank title", normalise_last_follow, {{"title", "   "}}, "title", "Last follow"},
      {"last follow title trimmed", normalise_last_follow, {{"title", "  Hi  "}}, "title", "Hi"},
      {"last follow numeric text", normalise_last_follow, {{"titleSize", "48"}}, "titleSize", 48},
      {"last follow colour lower", normalise_last_follow, {{"nameColor", "#ABCDEF"}}, "nameColor", "#abcdef"},
      {"last follow fonts follow font", normalise_last_follow, {{"font", "teko"}}, "nameFont", "teko"},
      {"last follow own title font", normalise_last_follow, {{"font", "teko"}, {"titleFont", "kalam"}}, "titleFont", "kalam"},
      {"last follow unknown title font", normalise_last_follow, {{"font", "teko"}, {"titleFont", "Comic Sans"}}, "titleFont", "barlow"},
      {"last follow unknown name font", normalise_last_follow, {{"font", "teko"}, {"nameFont", 12}}, "nameFont", "barlow"},
      {"last follow count rounded", normalise_last_follow, {{"particleCount", 10.5}}, "particleCount", 11},
      {"last follow scale fraction", normalise_last_follow, {{"scale", 1.234}}, "scale", 1.234},
      {"alerts text cut", normalise_follow_alerts, {{"after", std::string(200, 'b')}}, "after", std::string(120, 'b')},
      {"alerts text not trimmed", normalise_follow_alerts, {{"before", "  Salut  "}}, "before", "  Salut  "},
      {"alerts images", normalise_follow_alerts, {{"images", {std::string(32, 'a'), std::string(32, 'A'), std::string(32, 'a'), std::string(31, 'b')}}}, "images", {std::string(32, 'a')}},
      {"alerts border fraction", normalise_follow_alerts, {{"borderWidth", 2.5}}, "borderWidth", 2.5},
  };
  for (const auto& c : cases) {
    const json out = c.normalise(c.input);
    EXPECT_EQ(out[c.key], c.expected) << c.name;
  }
}

TEST(OverlaySettings, NormalisingTwiceChangesNothingAndDropsUnknownKeys) {
  for (auto normalise : {normalise_leaderboard, normalise_likes_goals, normalise_top_gift, normalise_fusion,
                         normalise_last_follow, normalise_follow_alerts}) {
    const json once = normalise(json{{"evil", "<script>"}, {"width", 1e308}, {"font", nullptr}});
    EXPECT_FALSE(once.contains("evil"));
    EXPECT_EQ(normalise(once), once);
    EXPECT_EQ(normalise(json("not an object")), normalise(json::object()));
  }
}

TEST(OverlaySettings, CardsReadEveryValueAsText) {
  const auto cards = normalise_cards(json{{"streamer", " @Lumeva_TikTok "},
                                          {"x", "12.5"},
                                          {"particles", 200},
                                          {"universeVolume", "54.5"},
                                          {"textColor", "#ABCDEF"},
                                          {"goldTextColor", "auto"},
                                          {"scale", "abc"},
                                          {"messages", "other"},
                                          {"duration", true}});
  ASSERT_TRUE(cards);
  EXPECT_EQ((*cards)["streamer"], "lumeva_tiktok");
  EXPECT_EQ((*cards)["x"], 12.5);
  EXPECT_EQ((*cards)["particles"], 150);
  EXPECT_EQ((*cards)["universeVolume"], 55);
  EXPECT_EQ((*cards)["textColor"], "#abcdef");
  EXPECT_EQ((*cards)["goldTextColor"], "#ffffff");
  EXPECT_EQ((*cards)["scale"], 1);
  EXPECT_EQ((*cards)["messages"], "stats");
  EXPECT_EQ((*cards)["duration"], 3.5);
  for (const json& bad : {json{{"streamer", "Bad Name"}}, json::object(), json{{"streamer", std::string(65, 'a')}}}) {
    EXPECT_EQ(normalise_cards(bad).error(), "Saisis un pseudo TikTok valide.");
  }
  const json preview = normalise_card_preview(json{{"type", "dragon"}, {"border", "cyan"}, {"gold", true}, {"diamond", true}, {"holo", 1}});
  EXPECT_EQ(preview, json({{"type", "dragon"}, {"border", "cyan"}, {"gold", false}, {"diamond", true}, {"holo", false}, {"premium", false}}));
}

TEST(OverlayLiveData, BoardRanksByAmountThenWhoGotThereFirst) {
  Board board;
  board.add("anna", "Anna ✨", 5);
  board.add("bob", "", 7);
  board.add("cleo", "Cléo", 3);
  board.add("cleo", "Cléo 2", 4);   // 7: equal to bob, but later
  board.add("Not Valid", "x", 100);  // not a TikTok user name: never ranked
  board.add("dan", "Dan", 0);        // nothing given: not a row
  const json rows = board.rows("likes");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0], json({{"username", "bob"}, {"nickname", ""}, {"likes", "7"}, {"avatar", ""}}));
  EXPECT_EQ(rows[1]["username"], "cleo");
  EXPECT_EQ(rows[1]["nickname"], "Cléo 2");
  EXPECT_EQ(rows[2]["username"], "anna");
  EXPECT_EQ(board.rows("coins", 2).size(), 2u);
  EXPECT_EQ(board.rows("coins")[0]["coins"], "7");

  Board many;
  for (int i = 0; i < 150; ++i) many.add("v" + std::to_string(i), "", static_cast<std::uint64_t>(i + 1));
  const json top = many.rows("likes");
  ASSERT_EQ(top.size(), kMaxBoardRows);
  EXPECT_EQ(top[0]["username"], "v149");
  EXPECT_EQ(top[99]["username"], "v50");
}

TEST(OverlayLiveData, CardCommandsAndDecimalTotals) {
  for (const char* yes : {"stats", "!stats", " !CARD ", "!Carte", "STATS\n"}) EXPECT_TRUE(is_card_command(yes)) << yes;
  for (const char* no : {"stat", "!cards", "stats please", "", "! card", "!carte!"}) EXPECT_FALSE(is_card_command(no)) << no;
  EXPECT_EQ(add_decimal("0", 0), "0");
  EXPECT_EQ(add_decimal("999", 1), "1000");
  EXPECT_EQ(add_decimal("18446744073709551615", 1), "18446744073709551616");
}

// A publisher whose server is down: tokens fail, with and without a text.
class DownPublisher : public RecordingPublisher {
 public:
  std::string error;
  TokenReply issue_token(const std::string&) override { return {.ok = false, .token = "", .revoked = 0, .error = error}; }
  TokenReply revoke_tokens(const std::string&) override { return {.ok = false, .token = "", .revoked = 0, .error = error}; }
};

struct ServiceFixture {
  TempDir dir;
  std::shared_ptr<RecordingPublisher> publisher;
  std::int64_t now = 1'800'000'000'000;
  OverlayService service;
  explicit ServiceFixture(std::shared_ptr<RecordingPublisher> p = std::make_shared<RecordingPublisher>())
      : publisher(p),
        service(ServiceOptions{.config_dir = dir.path(),
                               .persistent = true,
                               .overlay_host = "overlays.example.org",
                               .publisher = p,
                               .now_ms = [this] { return now; }}) {
    service.set_streamer("lumeva");
  }
  FeedEvent event(FeedKind kind, const char* user, std::uint64_t count = 1) {
    FeedEvent e;
    e.kind = kind;
    e.user.username = user;
    e.user.nickname = user;
    e.count = count;
    return e;
  }
};

TEST(OverlayService, PublisherFailuresBecomeFrenchTexts) {
  auto down = std::make_shared<DownPublisher>();
  ServiceFixture f(down);
  const json request{{"action", "link_issue"}, {"streamer", "lumeva"}};
  EXPECT_EQ(f.service.hosted("likes-goals", request).error().text,
            "Le serveur des overlays ne répond pas. Réessaie dans un instant.");
  down->error = "Serveur des overlays en maintenance.";
  EXPECT_EQ(f.service.cards(request).error().text, "Serveur des overlays en maintenance.");
  EXPECT_EQ(f.service.follow_alerts(json{{"action", "link_revoke"}, {"streamer", "lumeva"}}).error().code, "OVERLAY_LINK");
  // Nothing was stored: there is still no link.
  EXPECT_TRUE(f.service.hosted("likes-goals", json{{"action", "link_context"}, {"streamer", "lumeva"}})->is_null());
}

TEST(OverlayService, RefusesAnotherAccountsEditorAndUnknownActions) {
  ServiceFixture f;
  const json save{{"action", "save"}, {"streamer", "someone_else"}, {"settings", json::object()}};
  EXPECT_EQ(f.service.hosted("top-gift", save).error().code, "OVERLAY_ACCOUNT");
  EXPECT_EQ(f.service.hosted("top-gift", json{{"action", "explode"}, {"streamer", "lumeva"}}).error().text,
            "Action d’overlay inconnue.");
  EXPECT_EQ(f.service.hosted("likes-goals", json{{"action", "test"}, {"streamer", "lumeva"}}).error().code,
            "UNKNOWN_ACTION");
  EXPECT_EQ(f.service.hosted("fusion", json{{"streamer", "lumeva"}}).error().code, "INVALID_DATA");
  f.service.set_streamer("");
  EXPECT_EQ(f.service.hosted("fusion", json{{"action", "save"}, {"streamer", ""}, {"settings", json::object()}}).error().code,
            "NO_ACCOUNT");
}

TEST(OverlayService, TopGiftKeepsTheFirstOfTheMostValuableAndTestsExpire) {
  ServiceFixture f;
  f.service.live_started("rehearsal");
  auto gift = [&](const char* user, const char* name, std::uint64_t coins, std::uint64_t count) {
    FeedEvent e = f.event(FeedKind::Gift, user, count);
    e.gift_name = name;
    e.coins = coins;
    f.service.event(e);
  };
  gift("anna", "Rose", 1, 50);    // many cheap gifts are not one valuable gift
  gift("bob", "Lion", 29999, 1);
  gift("cleo", "Lion", 29999, 1);  // same value, later: bob keeps it
  gift("dan", "Rose", 1, 1);
  const json state = *f.service.hosted("top-gift", json{{"action", "state"}, {"streamer", "lumeva"}});
  EXPECT_EQ(state["top"]["username"], "bob");
  EXPECT_EQ(state["top"]["coins"], "29999");
  EXPECT_EQ(state["top"]["giftName"], "Lion");
  EXPECT_TRUE(state["room"].is_string());
  const json gifters = *f.service.hosted("top-gifters", json{{"action", "state"}, {"streamer", "lumeva"}});
  EXPECT_EQ(gifters["rows"][0]["username"], "bob");
  EXPECT_EQ(gifters["rows"][2]["username"], "anna");
  EXPECT_EQ(gifters["rows"][2]["coins"], "50");

  const json reply = *f.service.hosted("top-gift", json{{"action", "test"}, {"streamer", "lumeva"}, {"gift", "rose"}, {"variant", 1}});
  EXPECT_EQ(reply["expiresAt"], "2027-01-15T08:00:15Z");
  json body = f.publisher->configs["top-gift"];
  EXPECT_EQ(body["top"]["isTest"], true);
  EXPECT_EQ(body["top"]["giftName"], "Rose");
  EXPECT_EQ(body["liveTop"]["username"], "bob");
  EXPECT_EQ(body["testExpiresAt"], "2027-01-15T08:00:15Z");
  // The editor's live preview reads the same: the test while it runs.
  const json testing = *f.service.hosted("top-gift", json{{"action", "state"}, {"streamer", "lumeva"}});
  EXPECT_EQ(testing["top"]["isTest"], true);
  EXPECT_EQ(testing["top"]["image"], "./preview-rose-v1.webp");
  EXPECT_EQ(testing["testExpiresAt"], "2027-01-15T08:00:15Z");
  EXPECT_EQ(testing["liveTop"]["username"], "bob");
  EXPECT_TRUE(testing["room"].is_string());
  EXPECT_EQ(f.service.hosted("top-gift", json{{"action", "test"}, {"streamer", "lumeva"}, {"gift", "unicorn"}, {"variant", 0}}).error().text,
            "Cadeau de test inconnu.");
  f.now += 16'000;
  f.service.flush();
  body = f.publisher->configs["top-gift"];
  EXPECT_EQ(body["top"]["username"], "bob");
  EXPECT_FALSE(body.contains("testExpiresAt"));
  const json after = *f.service.hosted("top-gift", json{{"action", "state"}, {"streamer", "lumeva"}});
  EXPECT_EQ(after["top"]["username"], "bob");
  EXPECT_FALSE(after.contains("testExpiresAt"));
}

TEST(OverlayService, NewLiveStartsEmptyAndRoomAppearsWithTheFirstLike) {
  ServiceFixture f;
  f.service.live_started("rehearsal");
  const json goals{{"action", "state"}, {"streamer", "lumeva"}};
  EXPECT_EQ(*f.service.hosted("likes-goals", goals), json({{"total", "0"}, {"room", nullptr}}));
  f.service.event(f.event(FeedKind::Like, "anna", 15));
  f.service.event(f.event(FeedKind::Like, "bob", 20));
  const json first = *f.service.hosted("likes-goals", goals);
  EXPECT_EQ(first["total"], "35");
  f.service.flush();
  EXPECT_EQ(f.publisher->configs["likes-goals"]["total"], "35");
  EXPECT_EQ(f.publisher->configs["likes-leaderboard"]["rows"][0]["username"], "bob");
  f.service.live_started("rehearsal");
  f.service.event(f.event(FeedKind::Like, "cleo", 1));
  const json second = *f.service.hosted("likes-goals", goals);
  EXPECT_EQ(second["total"], "1");
  EXPECT_NE(second["room"], first["room"]);
}

TEST(OverlayService, ChatCommandsRequestCardsWithTheViewersCounters) {
  ServiceFixture f;
  f.service.live_started("rehearsal");
  f.service.event(f.event(FeedKind::Like, "anna", 12));
  FeedEvent chat = f.event(FeedKind::Chat, "anna");
  chat.text = "bonjour";
  f.service.event(chat);
  chat.text = "!carte";
  f.service.event(chat);
  chat.user.username = "Bad User";
  f.service.event(chat);
  ASSERT_EQ(f.publisher->cards.size(), 1u);
  const json& card = f.publisher->cards[0];
  EXPECT_EQ(card["trigger"], "stats");
  EXPECT_EQ(card["viewer"], json({{"viewer_username", "anna"}, {"likes_count", 12}, {"comments_count", 2}}));
  EXPECT_EQ(card["event_id"].get<std::string>().size(), 32u);
  EXPECT_EQ(card["requested_at"], "2027-01-15T08:00:00Z");
}

TEST(OverlayService, FollowAlertPicturesAreCheckedStoredAndPublished) {
  ServiceFixture f;
  // A 2 × 1 PNG header is enough for the checks; the page decodes the rest.
  std::string png("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\x02\0\0\0\x01\x08\x06\0\0\0\0\0\0\0", 33);
  auto data_url = [](const std::string& bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out = "data:image/png;base64,";
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
      std::uint32_t v = static_cast<unsigned char>(bytes[i]) << 16;
      if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
      if (i + 2 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 2]);
      out += kAlphabet[(v >> 18) & 63];
      out += kAlphabet[(v >> 12) & 63];
      out += i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=';
      out += i + 2 < bytes.size() ? kAlphabet[v & 63] : '=';
    }
    return out;
  };
  auto import = [&](const std::string& src) {
    return f.service.follow_alerts(json{{"action", "import"}, {"streamer", "lumeva"}, {"settings", json::object()},
                                        {"image", {{"name", "Chat.png"}, {"src", src}}}});
  };
  const auto imported = import(data_url(png));
  ASSERT_TRUE(imported) << imported.error().text;
  const std::string id = (*imported)["settings"]["images"][0];
  EXPECT_EQ((*imported)["assets"][0]["name"], "Chat.png");
  EXPECT_EQ(f.publisher->pictures[id], png);
  EXPECT_TRUE(std::filesystem::exists(f.dir.path() / kPicturesFolder / (id + ".png")));

  std::string wide = png;
  wide[19] = '\x02';  // 514 pixels wide: the editor never sends that
  wide[18] = '\x02';
  for (const std::string& bad : {data_url(wide), data_url("GIF89a........................."), std::string("data:image/png;base64,@@@"),
                                 std::string("https://example.org/a.png")}) {
    EXPECT_EQ(import(bad).error().text, "Image invalide. Choisis une image PNG, JPEG ou WebP.");
  }
  // An id the engine holds no picture for never reaches the page.
  ASSERT_TRUE(f.service.follow_alerts(json{{"action", "save"}, {"streamer", "lumeva"},
                                           {"settings", {{"images", {std::string(32, 'c'), id}}}}}));
  EXPECT_EQ(f.publisher->configs["follow-alerts"]["settings"]["images"], json::array({id}));

  // A picture whose file went away (removed by hand, a disk restored from
  // elsewhere) leaves the context's settings with its asset: the editor would
  // otherwise show a tile it has no picture for, and count it against the 12.
  const auto second = import(data_url(png));
  ASSERT_TRUE(second) << second.error().text;
  const std::string gone = (*second)["settings"]["images"][0];
  ASSERT_TRUE(f.service.follow_alerts(json{{"action", "save"}, {"streamer", "lumeva"}, {"settings", {{"images", {gone, id}}}}}));
  std::filesystem::remove(f.dir.path() / kPicturesFolder / (gone + ".png"));
  const auto context = f.service.follow_alerts(json{{"action", "context"}});
  ASSERT_TRUE(context) << context.error().text;
  EXPECT_EQ((*context)["settings"]["images"], json::array({id}));
  ASSERT_EQ((*context)["assets"].size(), 1u);
  EXPECT_EQ((*context)["assets"][0]["id"], id);
}

}  // namespace
}  // namespace vey::overlays
