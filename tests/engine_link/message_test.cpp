// Engine messages: every frame becomes a reply, an event for the pages, or a
// protocol failure; nothing the engine writes can crash the shell.
#include <gtest/gtest.h>

#include "ipc/engine_message.h"
#include "ipc/message_checks.h"
#include "snapshot_fixture.h"

namespace {

using namespace brindle::ipc;
using nlohmann::json;

// The three texts tell apart the stages of refusal: this one for a frame that does not parse as
// JSON, kVersion for JSON without the integer protocol 1, and kIncompatible for the right version
// with an unknown kind or members that fail their check. The strings are compared byte for byte,
// accents and apostrophe included.
const std::string kUnreadable = "[IPC_INVALID_RESPONSE] Réponse du moteur illisible.";
const std::string kIncompatible = "[IPC_INVALID_RESPONSE] Réponse du moteur incompatible.";
const std::string kVersion = "[IPC_VERSION] Versions du studio et du moteur incompatibles. Réinstalle l’application.";

// What a frame became, as one comparable text.
std::string outcome(std::string_view frame) {
  // The parsed message stays in this local because get_if returns pointers into it, which the
  // branches below go on to read.
  auto message = parse_engine_message(frame);
  if (auto* reply = std::get_if<EngineReply>(&message))
    return "reply " + std::to_string(reply->id) + " " + (reply->result ? "data " + reply->result->dump() : "error " + reply->result.error());
  // The whole message is dumped, not just the checked members, so a member lost or altered on the
  // way shows up as a difference.
  if (auto* event = std::get_if<EngineEvent>(&message)) return "event " + event->message.dump();
  // Neither a reply nor an event is left here, so std::get must find an EngineFatal; any other
  // alternative would throw and fail the test.
  return "fatal " + std::get<EngineFatal>(message).error;
}

// Both sides go through nlohmann's dump, which writes object keys in sorted order, so an expected
// message may list its members in any order.
std::string event_of(const json& message) { return "event " + message.dump(); }

// The expected texts also pin the order of the checks: JSON first, then protocol, then kind and
// its members. That is why {"kind":"ready"} is a version failure while {"protocol":1} is an
// incompatible one. An array or a string has no protocol member and fails on version too. A
// trailing \r counts as JSON whitespace and passes, but a trailing x makes the frame unreadable.
TEST(EngineMessage, Table) {
  struct Case {
    std::string frame;
    std::string expected;
  };
  // Exactly the longest error text that passes; the row that adds one more e, making 4097 bytes,
  // must be fatal.
  const std::string long_error(4096, 'e');
  // Where there is a limit, rows sit on both sides of it: id 9007199254740991 (2^53 - 1) passes
  // and the next integer fails, a code of 64 letters passes and 65 fails, and a metric of
  // 18446744073709551615 (2^64 - 1) passes while one more no longer fits an unsigned 64-bit
  // integer. Float spellings such as 1.0 and 1e3 are refused even when the value is whole. A
  // missing or non-string code becomes ENGINE_REJECTED, but an empty one is kept as [], and one
  // with lower-case letters or a hyphen is fatal.
  const std::vector<Case> cases{
      // Not JSON, wrong version, unknown kind.
      {"", "fatal " + kUnreadable},
      {"   ", "fatal " + kUnreadable},
      {"{\"protocol\":1,\"kind\":\"ready\"} x", "fatal " + kUnreadable},
      {"{\"protocol\":1,\"kind\":\"ready\"}\r", event_of({{"protocol", 1}, {"kind", "ready"}})},
      {"[1,2]", "fatal " + kVersion},
      {"\"ready\"", "fatal " + kVersion},
      {"{\"protocol\":1.0,\"kind\":\"ready\"}", "fatal " + kVersion},
      {"{\"protocol\":2,\"kind\":\"ready\"}", "fatal " + kVersion},
      {"{\"protocol\":\"1\",\"kind\":\"ready\"}", "fatal " + kVersion},
      {"{\"kind\":\"ready\"}", "fatal " + kVersion},
      {"{\"protocol\":1}", "fatal " + kIncompatible},
      {"{\"protocol\":1,\"kind\":\"hello\"}", "fatal " + kIncompatible},
      {"{\"protocol\":1,\"kind\":5}", "fatal " + kIncompatible},
      // Replies.
      {R"({"protocol":1,"kind":"reply","id":3,"ok":true,"data":{"a":1}})", "reply 3 data {\"a\":1}"},
      {R"({"protocol":1,"kind":"reply","id":3,"ok":true,"data":null})", "reply 3 data null"},
      {R"({"protocol":1,"kind":"reply","id":3,"ok":true})", "fatal " + kIncompatible},
      {R"({"protocol":1,"kind":"reply","id":0,"ok":true,"data":1})", "fatal " + kIncompatible},
      {R"({"protocol":1,"kind":"reply","id":-1,"ok":true,"data":1})", "fatal " + kIncompatible},
      {R"({"protocol":1,"kind":"reply","id":1.0,"ok":true,"data":1})", "fatal " + kIncompatible},
      {R"({"protocol":1,"kind":"reply","id":"1","ok":true,"data":1})", "fatal " + kIncompatible},
      {R"({"protocol":1,"kind":"reply","id":9007199254740991,"ok":true,"data":1})", "reply 9007199254740991 data 1"},
      {R"({"protocol":1,"kind":"reply","id":9007199254740992,"ok":true,"data":1})", "fatal " + kIncompatible},
      {R"({"protocol":1,"kind":"reply","id":1,"ok":1,"data":1})", "fatal " + kIncompatible},
      {R"({"protocol":1,"kind":"reply","id":2,"ok":false,"error":"Non.","code":"NOT_ALLOWED"})",
       "reply 2 error [NOT_ALLOWED] Non."},
      {R"({"protocol":1,"kind":"reply","id":2,"ok":false,"error":"Non."})", "reply 2 error [ENGINE_REJECTED] Non."},
      {R"({"protocol":1,"kind":"reply","id":2,"ok":false,"error":"Non.","code":42})",
       "reply 2 error [ENGINE_REJECTED] Non."},
      {R"({"protocol":1,"kind":"reply","id":2,"ok":false,"error":"Non.","code":""})", "reply 2 error [] Non."},
      {R"({"protocol":1,"kind":"reply","id":2,"ok":false,"error":"","code":"A"})", "reply 2 error [A] "},
      {R"({"protocol":1,"kind":"reply","id":2,"ok":false,"error":"Non.","code":"Not_allowed"})", "fatal " + kIncompatible},
      {R"({"protocol":1,"kind":"reply","id":2,"ok":false,"error":"Non.","code":"IPC-X"})", "fatal " + kIncompatible},
      {R"({"protocol":1,"kind":"reply","id":2,"ok":false,"error":"Non.","code":")" + std::string(64, 'A') + "\"}",
       "reply 2 error [" + std::string(64, 'A') + "] Non."},
      {R"({"protocol":1,"kind":"reply","id":2,"ok":false,"error":"Non.","code":")" + std::string(65, 'A') + "\"}",
       "fatal " + kIncompatible},
      {R"({"protocol":1,"kind":"reply","id":2,"ok":false,"error":")" + long_error + "\"}",
       "reply 2 error [ENGINE_REJECTED] " + long_error},
      {R"({"protocol":1,"kind":"reply","id":2,"ok":false,"error":")" + long_error + "e\"}", "fatal " + kIncompatible},
      {R"({"protocol":1,"kind":"reply","id":2,"ok":false})", "fatal " + kIncompatible},
      // Events, passed on whole with members no check looked at.
      {R"({"protocol":1,"kind":"ready","extra":[1,{"b":2}]})",
       event_of({{"protocol", 1}, {"kind", "ready"}, {"extra", {1, {{"b", 2}}}}})},
      {R"({"protocol":1,"kind":"tts_chat","data":{"text":"Salut","username":"ana","x":1}})",
       event_of({{"protocol", 1}, {"kind", "tts_chat"}, {"data", {{"text", "Salut"}, {"username", "ana"}, {"x", 1}}}})},
      {R"({"protocol":1,"kind":"tts_chat","data":{"text":"Salut"}})", "fatal " + kIncompatible},
      {R"({"protocol":1,"kind":"engine_diagnostic","code":"IPC_TOO_LARGE","error":"trop"})",
       event_of({{"protocol", 1}, {"kind", "engine_diagnostic"}, {"code", "IPC_TOO_LARGE"}, {"error", "trop"}})},
      {R"({"protocol":1,"kind":"engine_diagnostic","code":"ENGINE_STDERR","error":"x"})", "fatal " + kIncompatible},
      {R"({"protocol":1,"kind":"engine_diagnostic","code":"IPC_TOO_LARGE"})", "fatal " + kIncompatible},
      {R"({"protocol":1,"kind":"metrics","data":{"events":0,"likes":1,"comments":2,"gifts":3,"follows":4,"joins":5,"shares":18446744073709551615}})",
       event_of(json::parse(R"({"protocol":1,"kind":"metrics","data":{"events":0,"likes":1,"comments":2,"gifts":3,"follows":4,"joins":5,"shares":18446744073709551615}})"))},
      {R"({"protocol":1,"kind":"metrics","data":{"events":0,"likes":1,"comments":2,"gifts":3,"follows":4,"joins":5,"shares":18446744073709551616}})",
       "fatal " + kIncompatible},
      {R"({"protocol":1,"kind":"metrics","data":{"events":0,"likes":1,"comments":2,"gifts":3,"follows":4,"joins":5}})",
       "fatal " + kIncompatible},
      {R"({"protocol":1,"kind":"metrics","data":{"events":0,"likes":1e3,"comments":2,"gifts":3,"follows":4,"joins":5,"shares":0}})",
       "fatal " + kIncompatible},
      {R"({"protocol":1,"kind":"logs","entries":[]})", event_of({{"protocol", 1}, {"kind", "logs"}, {"entries", json::array()}})},
      {R"({"protocol":1,"kind":"logs","entries":[{"id":-1,"time":"t","text":"x"}]})", "fatal " + kIncompatible},
      {R"({"protocol":1,"kind":"logs","entries":[{"id":1,"time":"t"}]})", "fatal " + kIncompatible},
      {R"({"protocol":1,"kind":"logs"})", "fatal " + kIncompatible},
  };
  // EXPECT lets the remaining rows run after a mismatch, and the printed frame identifies the row
  // that failed.
  for (const auto& c : cases) EXPECT_EQ(outcome(c.frame), c.expected) << c.frame;
}

TEST(EngineMessage, LogsHoldAtMost2500Entries) {
  json entries = json::array();
  // Ids run from 0 to 2499, so this also shows that id 0 is accepted, whereas the table above
  // refuses -1.
  for (int i = 0; i < 2500; ++i) entries.push_back({{"id", i}, {"time", "12:00"}, {"text", "x"}});
  json message = {{"protocol", 1}, {"kind", "logs"}, {"entries", entries}};
  EXPECT_EQ(outcome(message.dump()), event_of(message));
  // The added entry is well formed like the others, so the count of 2501 is the only thing that
  // can make the frame fail.
  message["entries"].push_back({{"id", 2500}, {"time", "12:00"}, {"text", "x"}});
  EXPECT_EQ(outcome(message.dump()), "fatal " + kIncompatible);
}

TEST(EngineMessage, DeeplyNestedFrameIsUnreadableNotACrash) {
  // Arrays and objects are both tried, since a parser may handle the two kinds of nesting in
  // different code.
  for (const std::string& open : {"[", "{\"a\":"}) {
    // The frame starts with a valid protocol and kind, so the refusal has to come from the nested
    // part and not from an earlier check.
    std::string frame = "{\"protocol\":1,\"kind\":\"ready\",\"x\":";
    // 200000 levels give about 200 KB of brackets, or 1 MB for the five-byte object opener. A
    // parser that used the call stack for each level could overflow it here. Nothing is ever
    // closed, so the frame is invalid JSON and unreadable is the right outcome once the end is
    // reached.
    for (int i = 0; i < 200000; ++i) frame += open;
    EXPECT_EQ(outcome(frame), "fatal " + kUnreadable);
  }
  // Invalid UTF-8 inside a text is not JSON either.
  EXPECT_EQ(outcome("{\"protocol\":1,\"kind\":\"ready\",\"x\":\"\xff\"}"), "fatal " + kUnreadable);
}

TEST(EngineMessage, SnapshotChecks) {
  const json good = brindle::testing::valid_snapshot_data();
  // Wraps the data in a full frame, so the snapshot check is reached through parse_engine_message
  // just as for a frame from the engine.
  const auto snapshot_event = [](const json& data) {
    return outcome(json{{"protocol", 1}, {"kind", "snapshot"}, {"data", data}}.dump());
  };
  // The unchanged snapshot has to pass first; otherwise each row below that expects a refusal
  // could succeed for an unrelated reason.
  EXPECT_EQ(snapshot_event(good), event_of({{"protocol", 1}, {"kind", "snapshot"}, {"data", good}}));

  // Each change on its own, with whether the snapshot still passes.
  struct Change {
    json::json_pointer where;
    json value;  // "<remove>" removes the member
    bool passes;
  };
  // Marks a removal, because null cannot: null is a value under test in several rows. No row can
  // therefore use this exact string as an ordinary value.
  const json remove = "<remove>";
  // The rows separate required members from optional ones. Under auth, api_url and account may be
  // absent but must have the right type when present; an account needs display_name, while its
  // username may be absent or null. The rows for logs and simulation_mode expect a pass, so the
  // check must not start to depend on them.
  const std::vector<Change> changes{
      {"/generation"_json_pointer, -1, false},
      {"/generation"_json_pointer, 1.5, false},
      {"/busy"_json_pointer, "false", false},
      {"/session_active"_json_pointer, remove, false},
      {"/settings/ws_url"_json_pointer, 1, false},
      {"/settings/auto_connect"_json_pointer, remove, false},
      {"/states/api/status"_json_pointer, "offline", false},
      {"/states/websocket/text"_json_pointer, nullptr, false},
      {"/states/tiktok"_json_pointer, remove, false},
      {"/metrics/shares"_json_pointer, remove, false},
      {"/interactions/rows"_json_pointer, json::object(), false},
      {"/interactions/selected"_json_pointer, nullptr, false},
      {"/auth/status"_json_pointer, "signed_in", false},
      {"/auth/status"_json_pointer, "unverified", true},
      {"/auth/api_url"_json_pointer, remove, true},
      {"/auth/api_url"_json_pointer, "https://x", true},
      {"/auth/api_url"_json_pointer, 3, false},
      {"/auth/account"_json_pointer, remove, true},
      {"/auth/account"_json_pointer, {{"display_name", "Ana"}}, true},
      {"/auth/account"_json_pointer, {{"display_name", "Ana"}, {"username", nullptr}}, true},
      {"/auth/account"_json_pointer, {{"display_name", "Ana"}, {"username", 7}}, false},
      {"/auth/account"_json_pointer, {{"username", "ana"}}, false},
      {"/auth/account"_json_pointer, "ana", false},
      {"/auth/message"_json_pointer, remove, false},
      {"/auto_connect/paused"_json_pointer, remove, false},
      {"/logs"_json_pointer, "not checked", true},
      {"/simulation_mode"_json_pointer, remove, true},
  };
  for (const auto& change : changes) {
    // A fresh copy for each row keeps the changes from adding up, so a refusal can only come from
    // that row's change.
    json data = good;
    if (change.value == remove) {
      // Erasing needs the parent object and the last key: /auth/api_url becomes the object at
      // /auth and the key api_url. Erasing a key that is already absent does nothing.
      data[change.where.parent_pointer()].erase(change.where.back());
    } else {
      // On a non-const json, operator[] with a pointer creates an object member that is missing,
      // so a row can add an optional member as well as replace one.
      data[change.where] = change.value;
    }
    // The check is called directly here and then through a whole frame below; the two must agree,
    // or a snapshot could pass one path and be refused on the other.
    EXPECT_EQ(valid_snapshot(data), change.passes) << change.where.to_string() << " = " << change.value.dump();
    EXPECT_EQ(snapshot_event(data).starts_with("event "), change.passes) << change.where.to_string();
  }
}

}  // namespace
