// The publish interface end to end: a streamer's key writes that streamer's
// overlays over the public TLS listener, and nothing else.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "support/test_server.h"

namespace overlay_server::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Thirty-two lowercase hex digits, the form of picture id the publish route takes.
// BodiesAreBoundedAndChecked sends "xyz" in its place and expects 400.
const std::string kPublishedPicture = "00112233445566778899aabbccddeeff";
// The length 8 covers the whole PNG signature: 0x89, the three letters, CR, LF, 0x1A and LF. What
// follows is plain text, not image data, so the picture route accepts a body that starts like a
// PNG without decoding the rest.
const std::string kPublishedPng = std::string("\x89PNG\r\n\x1a\n", 8) + "published picture";

// The tests name streamers that no other test uses, because they assert exact sequence numbers and
// revocation counts. A new test that borrowed "pub_owner", say, could shift the follow that has to
// be number 1 there.
class PublishInterface : public SharedServerTest<PublishInterface> {};

// Asks the publish route for a page token, as a studio would, and hands it back. A refusal is
// recorded with EXPECT, since gtest's ASSERT macros cannot be used in a function that returns a
// value, and the caller then goes on with an empty token.
std::string issue_page_token(const TestServer& server, const std::string& streamer, const std::string& overlay,
                             const std::string& key) {
  const HttpReply reply =
      server.publish("POST", "/publish/" + streamer + "/tokens", key, json{{"overlay", overlay}}.dump());
  EXPECT_EQ(reply.status, 200u) << reply.body;
  // A 200 reply without a `token` member also gives the empty string, which the callers' later
  // checks turn into a failure.
  return reply.status == 200 ? json::parse(reply.body).value("token", "") : std::string();
}

// Follows one streamer's data from the publish routes to the page routes: a config first, then a
// picture, then two follows. Each is written with the key and read back with a page token, so both
// kinds of credential are exercised together.
TEST_F(PublishInterface, PublishedStateReachesTheLivePages) {
  const std::string key = server().publish_key("pub_alice");
  ASSERT_TRUE(key.starts_with("vpk_"));
  const std::string token = issue_page_token(server(), "pub_alice", "top-gift", key);
  ASSERT_TRUE(token.starts_with("ovl_"));
  const std::string page = "/overlays/top-gift/config?" + TestServer::credentials("pub_alice", token);

  // Taken before the write, so that its entity tag can stand for the old state in the conditional
  // request below.
  const HttpReply before = server().get(page);
  ASSERT_EQ(before.status, 200u);
  // The null member matters: the page has to receive `top` as null, not a document from which it
  // was dropped, for the comparison with `body` to hold.
  const json body = {{"settings", {{"giftSize", 321}}}, {"top", nullptr}};
  const HttpReply put = server().publish("PUT", "/publish/pub_alice/config/top-gift", key, body.dump());
  ASSERT_EQ(put.status, 200u) << put.body;
  // Sends the old entity tag. Had the write left the page's state unchanged, the answer would be
  // 304 with no body; 200 shows that the page sees a new document.
  const HttpReply after = server().get(page, {{"If-None-Match", before.header("etag")}});
  ASSERT_EQ(after.status, 200u);
  EXPECT_EQ(json::parse(after.body), body);
  EXPECT_NE(after.header("etag"), before.header("etag"));
  // The tag in the reply to the write is the one the page gets, so a publisher knows the page's
  // version without fetching it.
  EXPECT_EQ(after.header("etag"), json::parse(put.body)["etag"]);

  // Pictures and follows take the same road to the follow alerts.
  const std::string alerts = issue_page_token(server(), "pub_alice", "follow-alerts", key);
  // The content type is passed explicitly here because the body is raw bytes, not JSON.
  ASSERT_EQ(server().publish("PUT", "/publish/pub_alice/pictures/" + kPublishedPicture, key, kPublishedPng, "image/png").status, 200u);
  const HttpReply picture = server().get("/overlays/follow-alerts/images/" + kPublishedPicture + "?" +
                                         TestServer::credentials("pub_alice", alerts));
  ASSERT_EQ(picture.status, 200u);
  EXPECT_EQ(picture.body, kPublishedPng);
  WsClient feed(server().endpoint());
  // The socket is opened before the follows are posted, so they arrive as live messages. The first
  // message read below is already a follow: this page gets no status message ahead of it, unlike
  // the last-follow and cards sockets.
  ASSERT_TRUE(feed.connect("/overlays/follow-alerts/ws?" + TestServer::credentials("pub_alice", alerts)));
  for (const char* name : {"first_fan", "second_fan"}) {
    const HttpReply follow = server().publish("POST", "/publish/pub_alice/follows", key,
                                              json{{"viewer", {{"viewer_username", name}}}}.dump());
    ASSERT_EQ(follow.status, 200u) << follow.body;
  }
  // Reads back in the order of posting; a swapped pair would fail on the first name.
  for (const char* name : {"first_fan", "second_fan"}) {
    const WsEvent event = feed.next();
    ASSERT_EQ(event.kind, WsEvent::Kind::message);
    EXPECT_EQ(json::parse(event.text)["viewer"]["viewer_username"], name);
  }
}

// Tries each wrong credential against four write routes, then checks from several sides that
// nothing was changed: the follow numbering, the entity tag of the config, and the key file on
// disk.
TEST_F(PublishInterface, OnlyAValidKeyOfTheNamedStreamerWrites) {
  const std::string alice = server().publish_key("pub_owner");
  const std::string bob = server().publish_key("pub_other");
  // A second key of the same streamer. Revoking it by value has to leave the first one working,
  // which the later writes with `alice` confirm.
  const std::string revoked = server().publish_key("pub_owner");
  ASSERT_EQ(server().admin("POST", "/publish-keys/revoke", {{"streamer", "pub_owner"}, {"key", revoked}}).status, 200u);
  const std::string page_token = token_for('p');
  server().issue("pub_owner", "top-gift", page_token);
  // Keeps the entity tag of the config before any refused write, to be compared once they have all
  // been tried.
  const std::string etag = server().set_config("pub_owner", "top-gift", {{"settings", {{"giftSize", 1}}}});

  struct Case {
    std::string label;
    std::string key;  // sent as a bearer key; the raw header when it has a space
  };
  // The key that is one character off changes its last character to "A", or to "B" when it already
  // is "A", so it differs from the real key whatever was issued. For example, a key ending in "x"
  // is sent ending in "A".
  const Case cases[] = {
      {"another streamer's key", bob},
      {"a revoked key", revoked},
      {"no key", ""},
      {"a page token", page_token},
      {"a key one character off", alice.substr(0, alice.size() - 1) + (alice.back() == 'A' ? "B" : "A")},
      {"a malformed key", "vpk_short"},
  };
  // Both bodies are well formed, so a 401 can come from the credential alone and not from a check
  // of the content.
  const std::string body = json{{"settings", {{"giftSize", 999}}}}.dump();
  const std::string follows = json::array({{{"viewer", {{"viewer_username", "intruder"}}}}}).dump();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The 999 written here would change the entity tag saved above, should any of these requests
    // get through.
    EXPECT_EQ(server().publish("PUT", "/publish/pub_owner/config/top-gift", c.key, body).status, 401u);
    EXPECT_EQ(server().publish("POST", "/publish/pub_owner/tokens", c.key, R"({"overlay":"top-gift"})").status, 401u);
    EXPECT_EQ(server().publish("POST", "/publish/pub_owner/follows/batch", c.key, follows).status, 401u);
    EXPECT_EQ(server().publish("POST", "/publish/pub_owner/cards/batch", c.key, follows).status, 401u);
  }
  // None of those follows became the owner's: the first real one is number 1.
  const HttpReply first = server().publish("POST", "/publish/pub_owner/follows", alice, json{{"viewer", json::object()}}.dump());
  ASSERT_EQ(first.status, 200u);
  // Sequence numbers travel as JSON strings, hence the comparison with "1" and not 1. Any intruder
  // follow that had been stored would have pushed this one to 2 or more.
  EXPECT_EQ(json::parse(first.body)["sequence"], "1");
  // Bob's own key works for bob, and never for alice's overlays.
  EXPECT_EQ(server().publish("PUT", "/publish/pub_other/config/top-gift", bob, body).status, 200u);
  const HttpReply page = server().get("/overlays/top-gift/config?" + TestServer::credentials("pub_owner", page_token));
  // Covers the refused writes and bob's accepted one together: the owner's config still has the
  // tag it was given at the start.
  EXPECT_EQ(page.header("etag"), etag);
  // A page credential never opens the publish routes, nor a key a page.
  EXPECT_EQ(server().get("/overlays/top-gift/config?" + TestServer::credentials("pub_owner", alice)).status, 401u);

  // Only digests are on disk.
  std::ifstream file(server().data_dir() / "streamers" / "@pub_owner" / "publish-keys.json");
  // The extra parentheses around the first iterator keep the compiler from reading this line as
  // the declaration of a function.
  const std::string stored((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // Has to come along with the next check: if the file were missing, `stored` would be empty and
  // the search for the key would find nothing for the wrong reason.
  EXPECT_NE(stored.find("sha256"), std::string::npos);
  EXPECT_EQ(stored.find(alice), std::string::npos);

  // Revoking every key of a streamer closes the road at once.
  ASSERT_EQ(server().publish("GET", "/publish/pub_owner/health", alice).status, 200u);
  // Leaving out `key` revokes all the keys the streamer still has.
  const HttpReply all = server().admin("POST", "/publish-keys/revoke", {{"streamer", "pub_owner"}});
  // Two keys were issued to this streamer, but one was revoked at the top of the test, so the
  // count is 1: keys already revoked are not counted again.
  EXPECT_EQ(json::parse(all.body)["revoked"], 1);
  EXPECT_EQ(server().publish("GET", "/publish/pub_owner/health", alice).status, 401u);
}

// Revokes a page token while a page holds a socket open with it, and checks both what the open
// page is told and what a new request gets.
TEST_F(PublishInterface, RevokingAPageTokenEndsItsOpenPagesAtOnce) {
  const std::string key = server().publish_key("pub_revoke");
  const std::string token = issue_page_token(server(), "pub_revoke", "last-follow", key);
  const std::string creds = TestServer::credentials("pub_revoke", token);
  WsClient page(server().endpoint());
  ASSERT_TRUE(page.connect("/overlays/last-follow/ws?" + creds));
  // Takes the status message off the socket; otherwise it would be read below in place of the
  // denial.
  ASSERT_EQ(page.next().kind, WsEvent::Kind::message);  // status
  // Shows that the credentials work before the revocation, so the 403 at the end is its effect.
  ASSERT_EQ(server().get("/overlays/last-follow/config?" + creds).status, 200u);

  // The clock starts before the request is sent, so the recorded time includes the round trip of
  // the revocation itself.
  const auto asked = std::chrono::steady_clock::now();
  const HttpReply revoked =
      server().publish("POST", "/publish/pub_revoke/tokens/revoke", key, R"({"overlay":"last-follow"})");
  ASSERT_EQ(revoked.status, 200u) << revoked.body;
  // The request names the overlay and not the token; one token was issued for it, so one is
  // revoked.
  EXPECT_EQ(json::parse(revoked.body)["revoked"], 1);
  // The page is told at once rather than at a poll; the deadlines only stop
  // a hung server, and the time it took is recorded, not judged, so that a
  // loaded machine cannot fail the test.
  const WsEvent denied = page.next(10s);
  ASSERT_EQ(denied.kind, WsEvent::Kind::message);
  // The denial arrives as an ordinary message ahead of the close, so the page can learn the reason
  // before it loses the socket.
  EXPECT_EQ(json::parse(denied.text)["type"], "access_denied");
  const WsEvent closed = page.next(10s);
  ASSERT_EQ(closed.kind, WsEvent::Kind::closed);
  // 1008 is the WebSocket close code for a policy violation. The feed sockets closed by a key's
  // revocation, further down, expect the same code.
  EXPECT_EQ(closed.close_code, 1008);
  RecordProperty("revocation_to_close_ms",
                 static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::steady_clock::now() - asked)
                                      .count()));
  // A revoked page token answers 403, whereas a publish key sent in place of a page token answers
  // 401 in the test above.
  EXPECT_EQ(server().get("/overlays/last-follow/config?" + creds).status, 403u);
}

// Sends one bad request per limit or form check, each expecting its own status, and ends with a
// valid request to show that the refusals did not harm the server or the key.
TEST_F(PublishInterface, BodiesAreBoundedAndChecked) {
  const std::string key = server().publish_key("pub_limits");
  // The 25 bytes of the small picture put this just over the limit: 2097152 + 25 = 2097177 bytes.
  // It starts like a valid PNG, so its size is the only reason to refuse it.
  const std::string big_png = kPublishedPng + std::string(2 * 1024 * 1024, 'x');
  // 1100 KiB of text is 1126400 bytes, over the 1048576 of 1 MiB before the JSON around it is
  // counted.
  const std::string big_config = json{{"settings", {{"text", std::string(1100 * 1024, 'a')}}}}.dump();
  // Serves two cases. With a key it is over the limit of a single follow; without one it goes to
  // the config route, which would take 100 KiB from a key's holder, and is still refused as too
  // large. Requests without a valid key thus have a smaller allowance.
  const std::string big_viewer = json{{"viewer", {{"name", std::string(100 * 1024, 'v')}}}}.dump();
  // Three hundred arrays inside one another in 600 bytes: well-formed JSON and far below the size
  // limits.
  const std::string deep = std::string(300, '[') + std::string(300, ']');
  struct Case {
    std::string label;
    std::string method;
    std::string target;
    std::string key;
    std::string body;
    unsigned status;
  };
  // Some expectations depend on the order of the checks. Without a key, a large body gets 413 but
  // a small one 401. A streamer name in the wrong form gets 404 although the key is valid. A page
  // token proposed by the caller is refused with 400, since this route issues tokens of the
  // server's own making.
  const Case cases[] = {
      {"picture over 2 MiB", "PUT", "/publish/pub_limits/pictures/" + kPublishedPicture, key, big_png, 413},
      {"config over 1 MiB", "PUT", "/publish/pub_limits/config/top-gift", key, big_config, 413},
      {"follow over its limit", "POST", "/publish/pub_limits/follows", key, big_viewer, 413},
      {"large body without a key", "PUT", "/publish/pub_limits/config/top-gift", "", big_viewer, 413},
      {"small body without a key", "PUT", "/publish/pub_limits/config/top-gift", "", "{}", 401},
      {"not JSON", "POST", "/publish/pub_limits/follows", key, "{", 400},
      {"nested too deep", "PUT", "/publish/pub_limits/config/top-gift", key, deep, 400},
      {"config not an object", "PUT", "/publish/pub_limits/config/top-gift", key, "[]", 400},
      {"unknown overlay", "PUT", "/publish/pub_limits/config/nowhere", key, "{}", 400},
      {"picture not a PNG", "PUT", "/publish/pub_limits/pictures/" + kPublishedPicture, key, "GIF89a", 400},
      {"picture id not hex", "PUT", "/publish/pub_limits/pictures/xyz", key, kPublishedPng, 400},
      {"a chosen page token", "POST", "/publish/pub_limits/tokens", key,
       json{{"overlay", "top-gift"}, {"token", token_for('t')}}.dump(), 400},
      {"unknown route", "POST", "/publish/pub_limits/elsewhere", key, "{}", 404},
      {"streamer outside its form", "POST", "/publish/Pub_Limits/follows", key, "{}", 404},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const HttpReply reply = server().publish(c.method, c.target, c.key, c.body);
    // Checked ahead of the status, because a refusal that comes while the body is still being sent
    // has to reach the client as a whole reply.
    ASSERT_TRUE(reply.complete);
    EXPECT_EQ(reply.status, c.status) << reply.body;
  }
  // The interface still works after all of that.
  EXPECT_EQ(server().publish("GET", "/publish/pub_limits/health", key).status, 200u);
}

// The nested braces make objects: nlohmann reads a list of pairs that start with a string as
// members. For "fan" the result is {"viewer":{"viewer_username":"fan"}}.
json viewer_named(const std::string& name) { return {{"viewer", {{"viewer_username", name}}}}; }

// Both pages are connected before anything is published, so what they receive is the live stream.
// The test compares three views of one batch: the reply for each item, the messages on the open
// page, and the follow kept for a page opened later.
TEST_F(PublishInterface, ABatchReachesTheOpenPagesInOrderEachItemAnswered) {
  const std::string key = server().publish_key("pub_batch");
  const std::string alerts = issue_page_token(server(), "pub_batch", "follow-alerts", key);
  const std::string cards = issue_page_token(server(), "pub_batch", "cards", key);
  WsClient follow_page(server().endpoint());
  ASSERT_TRUE(follow_page.connect("/overlays/follow-alerts/ws?" + TestServer::credentials("pub_batch", alerts)));
  WsClient card_page(server().endpoint());
  ASSERT_TRUE(card_page.connect("/ws?" + TestServer::credentials("pub_batch", cards)));
  // The cards socket opens with a status message, which is taken off here so that the first card
  // is the next thing read.
  ASSERT_EQ(json::parse(card_page.next().text)["type"], "status");

  // The single form first, as an older studio sends it; the batch follows on.
  ASSERT_EQ(server().publish("POST", "/publish/pub_batch/follows", key, viewer_named("fan_0").dump()).status, 200u);
  json batch = json::array();
  // Puts fan_1 to fan_40 at indexes 0 to 39. The bad item is then inserted at index 20, which
  // moves fan_21 to index 21 and makes 41 items.
  for (int i = 1; i <= 40; ++i) batch.push_back(viewer_named("fan_" + std::to_string(i)));
  // A refused item in the middle is answered as such and leaves the others be.
  batch.insert(batch.begin() + 20, json{{"viewer", "not an object"}});
  const HttpReply reply = server().publish("POST", "/publish/pub_batch/follows/batch", key, batch.dump());
  ASSERT_EQ(reply.status, 200u) << reply.body;
  const json results = json::parse(reply.body)["results"];
  ASSERT_EQ(results.size(), 41u);
  // Results line up with the request by index, so a refused item keeps its place in the list with
  // an error where the others have a sequence number.
  EXPECT_EQ(results[20], json({{"error", "`viewer` must be a JSON object"}}));
  // The expected number moves on only for accepted items, since a refused one uses none up: index
  // 19 has 21, index 20 has the error, index 21 has 22, and index 40 ends at 41.
  for (int i = 0, sequence = 2; i < 41; ++i) {
    if (i != 20) {
      EXPECT_EQ(results[i], json({{"sequence", std::to_string(sequence++)}})) << i;
    }
  }
  // The page sees an unbroken run: fan_0 with number 1 up to fan_40 with number 41, and no message
  // for the refused item.
  for (int i = 0; i <= 40; ++i) {
    const WsEvent event = follow_page.next();
    ASSERT_EQ(event.kind, WsEvent::Kind::message);
    const json frame = json::parse(event.text);
    EXPECT_EQ(frame["viewer"]["viewer_username"], "fan_" + std::to_string(i));
    EXPECT_EQ(frame["sequence"], std::to_string(i + 1));
  }
  // The last follow page starts from the batch's last follow.
  const std::string last = issue_page_token(server(), "pub_batch", "last-follow", key);
  WsClient last_page(server().endpoint());
  ASSERT_TRUE(last_page.connect("/overlays/last-follow/ws?" + TestServer::credentials("pub_batch", last)));
  ASSERT_EQ(json::parse(last_page.next().text)["type"], "status");
  // The second message on a newly opened last-follow page is the stored follow, delivered without
  // any new one being published.
  const json latest = json::parse(last_page.next().text);
  EXPECT_EQ(latest["viewer"]["viewer_username"], "fan_40");
  EXPECT_EQ(latest["sequence"], "41");

  json card_batch = json::array();
  for (int i = 0; i < 5; ++i) {
    // `event_id` and `trigger` sit beside the viewer, and the loop below expects them on the page
    // with the same values, the id still a number.
    card_batch.push_back({{"viewer", {{"viewer_username", "card_" + std::to_string(i)}}}, {"event_id", i}, {"trigger", "gift"}});
  }
  const HttpReply carded = server().publish("POST", "/publish/pub_batch/cards/batch", key, card_batch.dump());
  ASSERT_EQ(carded.status, 200u) << carded.body;
  EXPECT_EQ(json::parse(carded.body)["results"].size(), 5u);
  for (int i = 0; i < 5; ++i) {
    const WsEvent event = card_page.next();
    ASSERT_EQ(event.kind, WsEvent::Kind::message);
    const json frame = json::parse(event.text);
    EXPECT_EQ(frame["type"], "card");
    EXPECT_EQ(frame["event_id"], i);
    EXPECT_EQ(frame["trigger"], "gift");
  }
}

// A card viewer is drawn member by member by every open cards page: a member
// of the wrong kind is refused here, with the item, rather than passed on to
// pages that cannot draw it.
TEST_F(PublishInterface, CardViewersWithMembersOfTheWrongKindAreRefused) {
  const std::string key = server().publish_key("pub_kinds");
  const std::string cards = issue_page_token(server(), "pub_kinds", "cards", key);
  WsClient card_page(server().endpoint());
  ASSERT_TRUE(card_page.connect("/ws?" + TestServer::credentials("pub_kinds", cards)));
  ASSERT_EQ(json::parse(card_page.next().text)["type"], "status");

  struct Case {
    std::string label;
    json viewer;
    bool accepted;
  };
  // An object whose `toString` is not a function: a script that tries to turn it into text throws
  // an error. It stands for a value of the wrong kind in most of the refused cases.
  const json object = {{"toString", 1}};
  // The first case marks out how wide each kind is. Counters may be whole or fractional numbers,
  // null, or digits as text, even 30 of them, too many for a 64-bit integer. Flags may be
  // booleans, numbers, texts or null. A member the server does not know may hold anything, even an
  // object.
  const Case cases[] = {
      {"every member of its kind",
       {{"viewer_username", "fan"}, {"avatar_url", "https://p16.example/a.jpg"}, {"points_balance", 12},
        {"likes_count", "123456789012345678901234567890"}, {"comments_count", nullptr}, {"coins_count", 3.5},
        {"card_type", "water"}, {"is_holographic", true}, {"is_premium", 0},
        {"card_settings", {{"is_gold", false}, {"is_diamond", "yes"}, {"is_universe", nullptr}, {"border_color", "or"}}},
        {"unknown_member", object}},
       true},
      {"no card settings", {{"viewer_username", "fan"}, {"card_settings", nullptr}}, true},
      {"a name as an object", {{"viewer_username", object}}, false},
      {"a name as a number", {{"viewer_username", 12}}, false},
      {"a picture address as an array", {{"avatar_url", json::array({"https://p16.example/a.jpg"})}}, false},
      {"a counter as an object", {{"likes_count", object}}, false},
      {"a counter as a boolean", {{"points_balance", true}}, false},
      {"a counter as a text that is no number", {{"comments_count", "12 likes"}}, false},
      {"a type as an object", {{"card_type", object}}, false},
      {"a flag as an array", {{"is_premium", json::array()}}, false},
      {"card settings as a text", {{"card_settings", "gold"}}, false},
      {"a border colour as an object", {{"card_settings", {{"border_color", object}}}}, false},
      {"a card flag as an object", {{"card_settings", {{"is_diamond", object}}}}, false},
  };
  // Good and bad viewers go in one batch, in table order, so results[i] belongs to cases[i] and
  // each refusal has to leave its neighbours alone.
  json batch = json::array();
  for (const auto& c : cases) batch.push_back({{"viewer", c.viewer}});
  const HttpReply reply = server().publish("POST", "/publish/pub_kinds/cards/batch", key, batch.dump());
  ASSERT_EQ(reply.status, 200u) << reply.body;
  const json results = json::parse(reply.body)["results"];
  ASSERT_EQ(results.size(), std::size(cases));
  std::vector<json> accepted;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].label);
    // Together with the next check, this asks for exactly one of the two members in each result: a
    // number if accepted, an error if not.
    EXPECT_EQ(results[i].contains("sequence"), cases[i].accepted) << results[i];
    EXPECT_EQ(results[i].contains("error"), !cases[i].accepted) << results[i];
    if (cases[i].accepted) accepted.push_back(cases[i].viewer);
  }
  // Only the accepted ones reach the page, unchanged.
  for (const json& viewer : accepted) {
    const WsEvent event = card_page.next();
    ASSERT_EQ(event.kind, WsEvent::Kind::message);
    // Compares the whole viewer, so a counter sent as text has to stay text, and null or unknown
    // members have to survive.
    EXPECT_EQ(json::parse(event.text)["viewer"], viewer);
  }
  // The single route and the admin socket refuse the same.
  EXPECT_EQ(server().publish("POST", "/publish/pub_kinds/cards", key, json{{"viewer", {{"likes_count", object}}}}.dump()).status, 400u);
  EXPECT_EQ(server().admin("POST", "/cards", {{"streamer", "pub_kinds"}, {"viewer", {{"viewer_username", object}}}}).status, 400u);
  ASSERT_EQ(server().publish("POST", "/publish/pub_kinds/cards", key, json{{"viewer", {{"viewer_username", "last"}}}}.dump()).status, 200u);
  // Being the next message on the page, "last" also shows that neither of the two refused cards
  // was sent to it.
  EXPECT_EQ(json::parse(card_page.next().text)["viewer"]["viewer_username"], "last");
}

// Checks the two bounds of a batch, its item count and its size in bytes, each exceeded
// separately, then a batch that meets the item limit exactly.
TEST_F(PublishInterface, ABatchOverItsBoundsIsRefusedWhole) {
  const std::string key = server().publish_key("pub_bounds");
  json too_many = json::array();
  // One item over the limit of 256; at about 9 KB the size limit plays no part.
  for (int i = 0; i < 257; ++i) too_many.push_back(viewer_named("fan"));
  // 250 items of 5 KB each: few enough items, too many bytes.
  json too_large = json::array();
  // Each item is 5033 bytes: 5000 of name and 33 of JSON around it. With commas and brackets that
  // makes 1258501 bytes, over the 1048576 allowed.
  for (int i = 0; i < 250; ++i) too_large.push_back(viewer_named(std::string(5000, 'x')));
  json within = json::array();  // 250 KiB: over one item's limit, within a batch's
  // 256 items of 1033 bytes, with commas and brackets, come to 264705 bytes. The count is the
  // highest allowed, so an off-by-one in the check would show here.
  for (int i = 0; i < 256; ++i) within.push_back(viewer_named(std::string(1000, 'y')));
  struct Case {
    std::string label;
    std::string route;
    std::string body;
    unsigned status;
    std::string error;
  };
  // The accepted batch comes last, so by then each refused one has had its chance to use up
  // sequence numbers.
  const Case cases[] = {
      {"257 follows", "follows", too_many.dump(), 413, "a batch holds at most 256 items"},
      {"257 cards", "cards", too_many.dump(), 413, "a batch holds at most 256 items"},
      {"over 1 MiB", "follows", too_large.dump(), 413,
       "the request body is larger than this route takes: at most 1048576 bytes"},
      {"an object", "follows", viewer_named("fan").dump(), 400, "a batch must be a JSON array of items"},
      {"not JSON", "cards", "[{", 400, "a batch must be a JSON array of items"},
      {"256 follows of 1 KiB", "follows", within.dump(), 200, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const HttpReply reply = server().publish("POST", "/publish/pub_bounds/" + c.route + "/batch", key, c.body);
    ASSERT_TRUE(reply.complete);
    EXPECT_EQ(reply.status, c.status) << reply.body;
    if (!c.error.empty()) {
      EXPECT_EQ(json::parse(reply.body, nullptr, false).value("error", ""), c.error);
    }
  }
  // Only the batch within bounds was published: the next follow is the 257th.
  const HttpReply next = server().publish("POST", "/publish/pub_bounds/follows", key, viewer_named("fan").dump());
  ASSERT_EQ(next.status, 200u);
  // 256 accepted follows and this one make 257. Had the batch of 257 been cut to its first 256
  // items and not refused, the number would be 513.
  EXPECT_EQ(json::parse(next.body)["sequence"], "257");
}

// ---------------------------------------------------------------------------
// The feed socket: the key in the upgrade's header, batches as messages.

std::vector<std::pair<std::string, std::string>> bearer(const std::string& key) {
  return {{"Authorization", "Bearer " + key}};
}

// Reads one message as JSON. If the socket closed, it records the close code and returns null;
// text that is not JSON gives a discarded value and no exception, so the caller's comparison
// fails.
json next_json(WsClient& client) {
  const WsEvent event = client.next();
  EXPECT_EQ(event.kind, WsEvent::Kind::message) << "closed with " << event.close_code;
  return event.kind == WsEvent::Kind::message ? json::parse(event.text, nullptr, false) : json();
}

// Takes the next message on the socket as the answer, which works because the tests send one
// message at a time and wait for its ack before the next.
json send_and_ack(WsClient& studio, const std::string& message) {
  EXPECT_TRUE(studio.send_text(message));
  return next_json(studio);
}

json viewer_item(const std::string& name) { return {{"viewer", {{"viewer_username", name}}}}; }

// Drives a feed socket through accepted, partly refused and wholly refused messages, reading the
// ack on the studio's side and the result on the pages' side. The last message proves that the
// same connection is still usable.
TEST_F(PublishInterface, FeedSocketMessagesReachTheOpenPagesWithOneAckEach) {
  const std::string key = server().publish_key("sock_alice");
  const std::string alerts = token_for('s');
  const std::string last = token_for('t');
  const std::string cards = token_for('u');
  server().issue("sock_alice", "follow-alerts", alerts);
  server().issue("sock_alice", "last-follow", last);
  server().issue("sock_alice", "cards", cards);
  WsClient follow_page(server().endpoint());
  ASSERT_TRUE(follow_page.connect("/overlays/follow-alerts/ws?" + TestServer::credentials("sock_alice", alerts)));
  WsClient card_page(server().endpoint());
  ASSERT_TRUE(card_page.connect("/ws?" + TestServer::credentials("sock_alice", cards)));
  ASSERT_EQ(next_json(card_page)["type"], "status");

  WsClient studio(server().endpoint());
  ASSERT_TRUE(studio.connect("/publish/sock_alice/feed", 10s, bearer(key)));
  EXPECT_EQ(studio.upgrade_status(), 101u);

  // A refused item is named in the ack; its neighbours go out in order.
  const json batch = {{"id", 1},
                      {"follows", json::array({viewer_item("first"), {{"viewer", "not an object"}}, viewer_item("second")})}};
  // `index` counts from 0 within the list sent, so 1 is the middle item. When no item is refused
  // the ack has no `refused` member, as the exact comparison for id 2 shows.
  EXPECT_EQ(send_and_ack(studio, batch.dump()),
            (json{{"ack", 1}, {"refused", json::array({{{"index", 1}, {"error", "`viewer` must be a JSON object"}}})}}));
  std::string previous;
  for (const char* name : {"first", "second"}) {
    const json frame = next_json(follow_page);
    EXPECT_EQ(frame["viewer"]["viewer_username"], name);
    // Compares the two numbers with each other: "second" has to follow "first" directly, although
    // a refused item stood between them.
    if (!previous.empty()) EXPECT_EQ(std::stoull(frame["sequence"].get<std::string>()), std::stoull(previous) + 1);
    previous = frame["sequence"].get<std::string>();
  }
  // The additional pair of braces around the card makes `cards` an array with one object in it.
  EXPECT_EQ(send_and_ack(studio, json{{"id", 2}, {"cards", {{{"viewer", {{"viewer_username", "carded"}}}, {"trigger", "gift"}}}}}.dump()),
            (json{{"ack", 2}}));
  const json card = next_json(card_page);
  EXPECT_EQ(card["viewer"]["viewer_username"], "carded");
  EXPECT_EQ(card["trigger"], "gift");

  // The latest follow is kept as the batch routes keep it.
  WsClient last_page(server().endpoint());
  ASSERT_TRUE(last_page.connect("/overlays/last-follow/ws?" + TestServer::credentials("sock_alice", last)));
  ASSERT_EQ(next_json(last_page)["type"], "status");
  EXPECT_EQ(next_json(last_page)["viewer"]["viewer_username"], "second");

  // Messages refused whole: the socket stays open and nothing is published.
  json too_many = json::array();
  for (int i = 0; i < 257; ++i) too_many.push_back(viewer_item("x"));
  struct Case {
    std::string message;
    json ack;
    unsigned status;
  };
  // The ack repeats the id whenever a usable one was read, and is null otherwise: for text that is
  // not JSON, a missing id, or an id sent as the text "3". The cases with ids 4 to 6 hold both
  // lists, neither list, and an object in place of a list. Id 7 has one item too many and gets
  // 413.
  for (const Case& c : {Case{"not json", nullptr, 400}, Case{R"({"follows":[]})", nullptr, 400},
                        Case{R"({"id":"3","follows":[]})", nullptr, 400},
                        Case{R"({"id":4,"follows":[],"cards":[]})", 4, 400}, Case{R"({"id":5})", 5, 400},
                        Case{R"({"id":6,"follows":{}})", 6, 400},
                        Case{json{{"id", 7}, {"follows", too_many}}.dump(), 7, 413}}) {
    // Cut to 60 characters because the message with 257 items would swamp the test's output.
    SCOPED_TRACE(c.message.substr(0, 60));
    const json ack = send_and_ack(studio, c.message);
    EXPECT_EQ(ack["ack"], c.ack);
    EXPECT_EQ(ack["status"], c.status);
    EXPECT_TRUE(ack["error"].is_string());
  }
  EXPECT_EQ(send_and_ack(studio, json{{"id", 8}, {"follows", {viewer_item("third")}}}.dump()), (json{{"ack", 8}}));
  // The next message on the page is "third", so none of the refused messages, including the 257
  // items named "x", reached it.
  EXPECT_EQ(next_json(follow_page)["viewer"]["viewer_username"], "third");
  EXPECT_TRUE(studio.close());
}

TEST_F(PublishInterface, FeedSocketOpensOnlyForAValidKeyOfTheNamedStreamer) {
  const std::string owner = server().publish_key("sock_owner");
  const std::string other = server().publish_key("sock_other");
  const std::string revoked = server().publish_key("sock_owner");
  ASSERT_EQ(server().admin("POST", "/publish-keys/revoke", {{"streamer", "sock_owner"}, {"key", revoked}}).status, 200u);
  const std::string page_token = token_for('v');
  server().issue("sock_owner", "follow-alerts", page_token);

  struct Case {
    std::string label;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
    unsigned status;
  };
  // The key is read from the header alone: the owner's valid key in the query still gives 401. The
  // last two cases use that key properly, so they show that an unknown route is 404 and that the
  // refusals above were due to the credentials.
  for (const Case& c : {Case{"no key", "/publish/sock_owner/feed", {}, 401},
                        Case{"another streamer's key", "/publish/sock_owner/feed", bearer(other), 401},
                        Case{"a revoked key", "/publish/sock_owner/feed", bearer(revoked), 401},
                        Case{"an unknown key", "/publish/sock_owner/feed", bearer("vpk_" + std::string(43, 'q')), 401},
                        Case{"a page token", "/publish/sock_owner/feed", bearer(page_token), 401},
                        Case{"the key in the query", "/publish/sock_owner/feed?key=" + owner, {}, 401},
                        Case{"no such route", "/publish/sock_owner/feeds", bearer(owner), 404},
                        Case{"the owner's key", "/publish/sock_owner/feed", bearer(owner), 101}}) {
    SCOPED_TRACE(c.label);
    WsClient studio(server().endpoint());
    // connect() has to succeed for a 101 and fail for the other statuses; the status itself is
    // compared next.
    EXPECT_EQ(studio.connect(c.target, 10s, c.headers), c.status == 101);
    EXPECT_EQ(studio.upgrade_status(), c.status);
  }
}

// Opens one feed with each of two keys of the same streamer, so that revoking one key can be told
// apart from revoking them all.
TEST_F(PublishInterface, RevokingAPublishKeyClosesItsFeedSocketsAtOnce) {
  const std::string first = server().publish_key("sock_revoked");
  const std::string second = server().publish_key("sock_revoked");
  WsClient studio(server().endpoint());
  ASSERT_TRUE(studio.connect("/publish/sock_revoked/feed", 10s, bearer(first)));
  WsClient other_computer(server().endpoint());
  ASSERT_TRUE(other_computer.connect("/publish/sock_revoked/feed", 10s, bearer(second)));
  // An empty list is a valid message, so it tests that the feed is alive without publishing a
  // follow.
  EXPECT_EQ(send_and_ack(studio, R"({"id":1,"follows":[]})"), (json{{"ack", 1}}));

  // One key: only the sockets it opened end, with the policy code.
  ASSERT_EQ(server().admin("POST", "/publish-keys/revoke", {{"streamer", "sock_revoked"}, {"key", first}}).status, 200u);
  const WsEvent closed = studio.next();
  EXPECT_EQ(closed.kind, WsEvent::Kind::closed);
  EXPECT_EQ(closed.close_code, 1008);
  // The socket opened with the second key still answers after the first key is gone.
  EXPECT_EQ(send_and_ack(other_computer, R"({"id":2,"follows":[]})"), (json{{"ack", 2}}));

  // All of the streamer's keys.
  ASSERT_EQ(server().admin("POST", "/publish-keys/revoke", {{"streamer", "sock_revoked"}}).status, 200u);
  const WsEvent also_closed = other_computer.next();
  EXPECT_EQ(also_closed.kind, WsEvent::Kind::closed);
  EXPECT_EQ(also_closed.close_code, 1008);
  WsClient again(server().endpoint());
  // The revocation lasts beyond the open sockets: a new connection with the same key is refused at
  // the upgrade, before there is any WebSocket to close.
  EXPECT_FALSE(again.connect("/publish/sock_revoked/feed", 10s, bearer(second)));
  EXPECT_EQ(again.upgrade_status(), 401u);
}

}  // namespace
}  // namespace overlay_server::testing
