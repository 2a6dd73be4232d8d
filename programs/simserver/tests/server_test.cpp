// End-to-end: the real server binary, driven through its pipes as the studio
// drives it, with a WebSocket client standing in for the engine.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <set>

#include "json_guard.h"
#include "refused_start.h"
#include "server_process.h"
#include "texts.h"
#include "ws_test_client.h"

namespace simserver::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;


// The JSON library stores a number as unsigned, signed or floating point, and a count may be
// either integer kind as long as it is not negative. A value such as 5.0 is floating point and
// does not pass.
bool is_count(const json& v) { return v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0); }

// Names in a JSON object are unique, so equal sizes plus every name being expected means the two
// sets are the same. Neither a missing nor an extra member can slip through.
bool has_exact_members(const json& object, std::set<std::string> names) {
  if (!object.is_object() || object.size() != names.size()) return false;
  for (const auto& [name, value] : object.items()) {
    if (!names.contains(name)) return false;
  }
  return true;
}

// What the studio's reader accepts, plus the exact shape this server promises.
std::string state_problem(const json& data) {
  // The member check has to come before the lookups below: `data` is const, and indexing a const
  // object with a missing name is not allowed. The result names the first part that is wrong and
  // is empty when the state is sound.
  if (!has_exact_members(data, {"active", "counts", "endpoint", "error", "rates", "status"})) return "state members";
  if (!data["active"].is_boolean() || !data["status"].is_string() || !data["endpoint"].is_string() ||
      !data["error"].is_string()) {
    return "state member types";
  }
  const auto& rates = data["rates"];
  if (!has_exact_members(rates, {"follows", "likes", "messages"})) return "rates members";
  for (const auto& [name, value] : rates.items()) {
    // Rates may be fractions, such as 0.25 follows per second, so any number from zero up passes
    // here, while the counts below must be integers.
    if (!value.is_number() || value.get<double>() < 0) return "rate " + name;
  }
  const auto& counts = data["counts"];
  if (!has_exact_members(counts, {"events", "follows", "gifts", "likes", "messages"})) return "counts members";
  for (const auto& [name, value] : counts.items()) {
    if (!is_count(value)) return "count " + name;
  }
  const auto status = data["status"].get<std::string>();
  if (status != "idle" && status != "running" && status != "error") return "status word";
  return "";
}

std::string line_problem(const std::string& line) {
  const auto value = parse_json(line);
  if (!value || !value->is_object()) return "not a JSON object";
  // Parsing and writing again must give back the same bytes. A space after a colon or members in
  // another order would parse well and still be reported here.
  if (dump_json(*value) != line) return "not compact JSON";
  // A missing `kind` becomes null, which equals neither word and ends as "neither state nor
  // reply".
  const auto kind = value->value("kind", json());
  if (kind == "state") {
    if (!has_exact_members(*value, {"data", "kind"})) return "state envelope";
    return state_problem((*value)["data"]);
  }
  if (kind != "reply") return "neither state nor reply";
  const auto& id = (*value)["id"];
  // The range is 1 to 2^53 - 1, the same one the request parser accepts. A line without a usable
  // id gets no reply, so 0 must not appear here.
  if (!id.is_number_unsigned() || id.get<std::uint64_t>() < 1 || id.get<std::uint64_t>() > 9007199254740991ULL) {
    return "reply id";
  }
  if (!(*value)["ok"].is_boolean()) return "reply ok";
  // A successful reply carries a whole state as `data`, so it goes through the same check as a
  // state line. A failed one has `code` and `error` in its place.
  if ((*value)["ok"] == true) {
    if (!has_exact_members(*value, {"data", "id", "kind", "ok"})) return "ok reply members";
    return state_problem((*value)["data"]);
  }
  if (!has_exact_members(*value, {"code", "error", "id", "kind", "ok"})) return "error reply members";
  const auto& error = (*value)["error"];
  const auto& code = (*value)["code"];
  // The size is counted in bytes, not characters, so accented text reaches 4096 sooner.
  if (!error.is_string() || error.get<std::string>().empty() || error.get<std::string>().size() > 4096) {
    return "reply error text";
  }
  if (!code.is_string() || code.get<std::string>().size() > 64) return "reply code";
  for (char c : code.get<std::string>()) {
    if (!((c >= 'A' && c <= 'Z') || c == '_')) return "reply code";
  }
  return "";
}

// Talks to one server process, checking every line it writes.
class Studio {
 public:
  // With the fixture switch every tick counts as exactly a tenth of a second, which the tests on
  // counts rely on. Pass false to run the server without it.
  explicit Studio(bool fixture = true)
      : server_(fixture ? std::vector<std::string>{"--simulation", "--simulation-fixture"}
                        : std::vector<std::string>{"--simulation"}) {}

  ServerProcess& process() { return server_; }
  // States are kept in the order they arrived and are not cleared, so `back()` is the latest one
  // read. A reference taken from it may dangle after the next read, because the vector can grow.
  const std::vector<json>& states() const { return states_; }

  // The next line, already checked; nothing on time-out or end of output.
  std::optional<json> next(std::chrono::milliseconds timeout = kDeadline) {
    auto line = server_.read_line(timeout);
    if (!line) return std::nullopt;
    const auto problem = line_problem(*line);
    // A malformed line marks the test as failed but does not stop the reading, and the trace shows
    // the line itself.
    EXPECT_EQ(problem, "") << *line;
    auto value = parse_json(*line);
    if (value && (*value)["kind"] == "state") states_.push_back((*value)["data"]);
    return value;
  }

  // Sends one request and returns its reply; states written meanwhile are
  // kept in states().
  json request(std::uint64_t id, const json& data) {
    server_.send_line(dump_json({{"data", data}, {"id", id}}));
    return reply_to(id);
  }

  json reply_to(std::uint64_t id) {
    // The first reply ends the loop whatever its id, and a different id is a failure. Send one
    // request at a time. The time-out applies to each line, so a server that keeps writing states
    // can hold this loop longer than `kDeadline`.
    while (auto value = next()) {
      if ((*value)["kind"] != "reply") continue;
      EXPECT_EQ((*value)["id"], id) << "a reply for another request";
      return *value;
    }
    ADD_FAILURE() << "no reply to request " << id;
    return json();
  }

  // Reads until a state satisfies `done`.
  std::optional<json> wait_state(const std::function<bool(const json&)>& done) {
    // Looks only at states read from now on, not at those already in `states()`. Replies met on
    // the way are dropped, so no request should be outstanding when this is called.
    while (auto value = next()) {
      if ((*value)["kind"] == "state" && done((*value)["data"])) return (*value)["data"];
    }
    return std::nullopt;
  }

 private:
  ServerProcess server_;
  std::vector<json> states_;
};

std::string ws_url(std::uint16_t port) { return "ws://127.0.0.1:" + std::to_string(port); }

json start_data(const std::string& endpoint, const json& rates) {
  return {{"action", "start"}, {"endpoint", endpoint}, {"rates", rates}};
}

void expect_error(const json& reply, std::string_view code, std::string_view message) {
  EXPECT_EQ(reply["ok"], false) << reply;
  // `value()` with a default turns a missing member into an empty text, so an ok reply gives a
  // readable mismatch.
  EXPECT_EQ(reply.value("code", ""), code) << reply;
  EXPECT_EQ(reply.value("error", ""), message) << reply;
}

TEST(SimulationServer, AnswersEveryRequestWithItsId) {
  Studio studio;
  const auto port = free_loopback_port();
  struct Case {
    json data;
    std::string_view code;  // empty: ok
  };
  // The order matters because all cases run against one server. The first trigger comes before any
  // start and is refused as not started, while the later one follows a successful start and is
  // accepted. Two stops in a row show that stopping an idle server is not an error.
  const Case cases[] = {
      {{{"action", "stop"}}, ""},
      {{{"action", "rates"}, {"rates", {{"likes", 5}}}}, ""},
      {{{"action", "trigger"}, {"row", {{"a", 1}}}, {"rows", json::array({{{"a", 1}}})}}, codes::kNotStarted},
      {{{"action", "dance"}}, codes::kUnknownAction},
      {json::object(), codes::kUnknownAction},
      {{{"action", "rates"}, {"rates", {{"likes", 10000.5}}}}, codes::kInvalidRequest},
      {{{"action", "rates"}, {"rates", {{"messages", 201}}}}, codes::kInvalidRequest},
      {{{"action", "rates"}, {"rates", {{"follows", -1}}}}, codes::kInvalidRequest},
      {{{"action", "rates"}, {"rates", {{"likes", "many"}}}}, codes::kInvalidRequest},
      {{{"action", "start"}, {"endpoint", ws_url(port)}}, codes::kInvalidRequest},
      {start_data(ws_url(port), {{"likes", 0.5}}), ""},
      {{{"action", "rates"}, {"rates", {{"likes", 10000}, {"messages", 200}, {"follows", 200}}}}, ""},
      {{{"action", "trigger"}, {"row", {{"a", 2}}}, {"rows", json::array({{{"a", 1}}, {{"a", 2}}})}}, ""},
      {{{"action", "stop"}}, ""},
      {{{"action", "stop"}}, ""},
  };
  std::uint64_t id = 40;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data.dump());
    // The id goes up before it is sent, so the first case uses 41. Distinct ids let a late reply
    // to an earlier case show up as a mismatch.
    const auto reply = studio.request(++id, c.data);
    ASSERT_TRUE(reply.is_object());
    EXPECT_EQ(reply["id"], id);
    if (c.code.empty()) {
      EXPECT_EQ(reply["ok"], true) << reply;
    } else {
      EXPECT_EQ(reply["ok"], false) << reply;
      EXPECT_EQ(reply["code"], c.code) << reply;
    }
  }
  // The highest id the studio can send comes back whole.
  EXPECT_EQ(studio.request(9007199254740990ULL, {{"action", "stop"}})["id"], 9007199254740990ULL);
}

TEST(SimulationServer, LinesWithoutAUsableIdAreSkippedAndTheServerGoesOn) {
  Studio studio;
  for (const char* line : {"", "garbage", "[]", R"({"data":{"action":"stop"}})", R"({"data":{"action":"stop"},"id":0})",
                           R"({"data":{"action":"stop"},"id":"3"})"}) {
    // Nothing is read here, since waiting for a reply that must not come would use up the time-out
    // for each line. An unwanted reply would stay in the pipe and be met first by the request
    // below.
    studio.process().send_line(line);
  }
  // The first reply after all of them is the one to the valid request.
  const auto reply = studio.request(3, {{"action", "stop"}});
  EXPECT_EQ(reply["ok"], true);
}

TEST(SimulationServer, SuccessfulActionsReportTheirStateBeforeTheReply) {
  Studio studio;
  const auto port = free_loopback_port();
  const auto reply = studio.request(1, start_data(ws_url(port), {{"likes", 0}, {"messages", 0}, {"follows", 0.25}}));
  ASSERT_EQ(reply["ok"], true) << reply;
  ASSERT_FALSE(studio.states().empty());
  // `request()` stops reading at the reply, so a state found here was written before it. The
  // reference is used up before the next request, which may move the stored states.
  const auto& state = studio.states().back();
  EXPECT_EQ(state, reply["data"]);
  EXPECT_EQ(state["active"], true);
  EXPECT_EQ(state["status"], "running");
  EXPECT_EQ(state["endpoint"], ws_url(port));
  EXPECT_EQ(state["error"], "");
  // Comparing the text, not the values, also pins the number format: a zero rate is `0` and not
  // `0.0`.
  EXPECT_EQ(state["rates"].dump(), R"({"follows":0.25,"likes":0,"messages":0})");

  const auto stopped = studio.request(2, {{"action", "stop"}});
  ASSERT_EQ(stopped["ok"], true);
  EXPECT_EQ(studio.states().back()["active"], false);
  EXPECT_EQ(studio.states().back()["status"], "idle");
  // Stopping keeps the process: it still answers.
  EXPECT_EQ(studio.request(3, {{"action", "rates"}, {"rates", {{"likes", 1}}}})["ok"], true);
}

TEST(SimulationServer, CountsGrowWithTheRates) {
  Studio studio;
  const auto port = free_loopback_port();
  // 100 likes, 20 messages and 5 follows per second: in a fixture run each
  // tick is exactly a tenth of a second, so the counts keep fixed ratios.
  ASSERT_EQ(studio.request(1, start_data(ws_url(port), {{"likes", 100}, {"messages", 20}, {"follows", 5}}))["ok"],
            true);
  // Each tick adds 10 likes, 2 messages and half a follow. At 150 likes 15 ticks have passed, long
  // enough for several state lines to be collected.
  const auto reached =
      studio.wait_state([](const json& s) { return s["counts"]["likes"].get<std::uint64_t>() >= 150; });
  ASSERT_TRUE(reached.has_value());

  std::uint64_t previous_likes = 0;
  std::size_t tick_states = 0;
  for (const auto& state : studio.states()) {
    const auto likes = state["counts"]["likes"].get<std::uint64_t>();
    // States written before the first tick have no likes yet and would upset the check of the gaps
    // between lines.
    if (likes == 0) continue;
    ++tick_states;
    // After three ticks, for example, there are 30 likes, 30 / 5 = 6 messages and 30 / 20 = 1
    // follow. The integer division drops the half follow that has not become a whole one yet.
    EXPECT_EQ(likes % 10, 0u) << state;
    EXPECT_EQ(state["counts"]["messages"], likes / 5) << state;
    EXPECT_EQ(state["counts"]["follows"], likes / 20) << state;
    EXPECT_EQ(state["counts"]["events"], 0) << state;
    // At most four state lines per second of play.
    EXPECT_GE(likes - previous_likes, 25u) << state;
    previous_likes = likes;
  }
  EXPECT_GE(tick_states, 4u);

  // New rates apply from then on; the counts carry on from where they were.
  const auto retuned = studio.request(2, {{"action", "rates"}, {"rates", {{"messages", 200}}}});
  ASSERT_EQ(retuned["ok"], true);
  // Leaving `likes` and `follows` out of the new rates sets them to 0. That is why both counts
  // must stand still below while messages and gifts go on rising.
  const auto counts_then = retuned["data"]["counts"];
  const auto gifts_then = counts_then["gifts"].get<std::uint64_t>();
  const auto busy =
      studio.wait_state([&](const json& s) { return s["counts"]["gifts"].get<std::uint64_t>() >= gifts_then + 2; });
  ASSERT_TRUE(busy.has_value());
  EXPECT_EQ((*busy)["counts"]["likes"], counts_then["likes"]);
  EXPECT_EQ((*busy)["counts"]["follows"], counts_then["follows"]);
  EXPECT_GT((*busy)["counts"]["messages"].get<std::uint64_t>(), counts_then["messages"].get<std::uint64_t>() + 100);
}

TEST(SimulationServer, ARestartOnTheSameAddressKeepsCountingAndANewStartResets) {
  Studio studio;
  const auto port = free_loopback_port();
  ASSERT_EQ(studio.request(1, start_data(ws_url(port), {{"likes", 10}}))["ok"], true);
  // Some likes must have been counted before the second start, or a reset to 0 could not be told
  // from counting on.
  ASSERT_TRUE(studio.wait_state([](const json& s) { return s["counts"]["likes"] >= 5; }));
  const auto again = studio.request(2, start_data(ws_url(port), {{"likes", 20}}));
  ASSERT_EQ(again["ok"], true);
  EXPECT_GE(again["data"]["counts"]["likes"], 5);

  ASSERT_EQ(studio.request(3, {{"action", "stop"}})["ok"], true);
  // The address and rates are the same as in the first start, so it is the stop in between that
  // makes the counts begin at 0 again.
  const auto fresh = studio.request(4, start_data(ws_url(port), {{"likes", 10}}));
  ASSERT_EQ(fresh["ok"], true);
  EXPECT_EQ(fresh["data"]["counts"]["likes"], 0);
}

TEST(SimulationServer, TriggerPlaysOneRowAndCountsOneEvent) {
  Studio studio;
  const auto port = free_loopback_port();
  // With no rates given, all three are 0 and the feed is silent, so the first frame the engine
  // reads is the triggered row.
  ASSERT_EQ(studio.request(1, start_data(ws_url(port), json::object()))["ok"], true);
  WsTestClient engine;
  // The engine has to be connected before the trigger is sent, as the test expects to receive that
  // very row.
  ASSERT_TRUE(engine.connect("127.0.0.1", port, kDeadline));

  const json rows = json::array({{{"action", "sound"}, {"name", "a"}}, {{"action", "tts"}, {"text", "merci"}}});
  const auto first = studio.request(2, {{"action", "trigger"}, {"row", rows[1]}, {"rows", rows}});
  ASSERT_EQ(first["ok"], true) << first;
  EXPECT_EQ(first["data"]["counts"]["events"], 1);
  EXPECT_EQ(studio.states().back()["counts"]["events"], 1);

  // The reply comes after the row was played to the engine.
  const auto frame = engine.read(kDeadline);
  ASSERT_TRUE(frame.has_value());
  // The comparison is between JSON values, so member order in the frame is free. Index 1 is where
  // the row stands in `rows`, and the row itself arrives unchanged.
  EXPECT_EQ(*parse_json(*frame), json({{"type", "interaction"}, {"profile", ""}, {"index", 1}, {"row", rows[1]}}));

  const auto second = studio.request(3, {{"action", "trigger"}, {"row", rows[0]}, {"rows", rows}});
  EXPECT_EQ(second["data"]["counts"]["events"], 2);
  const auto refused = studio.request(4, {{"action", "trigger"}, {"row", {{"x", 1}}}, {"rows", rows}});
  expect_error(refused, codes::kInvalidRequest, texts::kInvalidInteraction);
  // An empty change of rates is used just to get a fresh state. The count is still 2, so the
  // refused trigger was not counted.
  EXPECT_EQ(studio.request(5, {{"action", "rates"}, {"rates", json::object()}})["data"]["counts"]["events"], 2);
}

TEST(SimulationServer, RefusesEndpointsBeyondThisComputer) {
  Studio studio;
  const auto port = free_loopback_port();
  struct Case {
    json endpoint;
    std::string_view code;
    std::string_view message;
  };
  const Case cases[] = {
      {"ws://0.0.0.0:" + std::to_string(port), codes::kEndpointRefused, texts::kRefusedEndpoint},
      {"ws://192.168.1.20:" + std::to_string(port), codes::kEndpointRefused, texts::kRefusedEndpoint},
      {"ws://example.com:" + std::to_string(port), codes::kEndpointRefused, texts::kRefusedEndpoint},
      {"ws://[::]:" + std::to_string(port), codes::kEndpointRefused, texts::kRefusedEndpoint},
      {"wss://127.0.0.1:" + std::to_string(port), codes::kEndpointInvalid, texts::kInvalidEndpoint},
      {"ws://127.0.0.1:0", codes::kEndpointInvalid, texts::kInvalidEndpoint},
      {nullptr, codes::kEndpointInvalid, texts::kInvalidEndpoint},
      {8080, codes::kEndpointInvalid, texts::kInvalidEndpoint},
  };
  std::uint64_t id = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.endpoint.dump());
    json data = start_data("", {{"likes", 1}});
    // `start_data` takes a string, so the endpoint is put in afterwards to let null and a number
    // through as they are.
    data["endpoint"] = c.endpoint;
    const auto reply = studio.request(++id, data);
    expect_error(reply, c.code, c.message);
    // A refused start also writes a state before its reply, with the same message in `error`.
    const auto& state = studio.states().back();
    EXPECT_EQ(state["active"], false);
    EXPECT_EQ(state["status"], "error");
    EXPECT_EQ(state["error"], c.message);
    // Nothing listens on the port, on loopback or elsewhere.
    WsTestClient probe;
    // A socket bound to the wildcard address also accepts loopback connections, so this one probe
    // would notice it.
    EXPECT_FALSE(probe.connect("127.0.0.1", port, 2s));
  }
}

TEST(SimulationServer, APortInUseIsAnErrorReply) {
  // `SOCK_CLOEXEC` keeps this socket out of the server process started below. Otherwise the child
  // would hold the port open after `close(holder)` and the last start would fail.
  const int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(holder, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port, and `getsockname` below reads back which one it was.
  address.sin_port = 0;
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // Listening matters as well as binding: on Linux a listening socket keeps the port taken even
  // from a socket that sets `SO_REUSEADDR`.
  ASSERT_EQ(::listen(holder, 4), 0);
  socklen_t length = sizeof address;
  ::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length);
  const auto port = ntohs(address.sin_port);

  Studio studio;
  const auto reply = studio.request(1, start_data(ws_url(port), {{"likes", 100}}));
  expect_error(reply, codes::kEndpointUnavailable, texts::kPortInUse);
  EXPECT_EQ(studio.states().back()["status"], "error");
  EXPECT_EQ(studio.states().back()["active"], false);
  ::close(holder);

  // Once the port is free the same start works.
  EXPECT_EQ(studio.request(2, start_data(ws_url(port), {{"likes", 100}}))["ok"], true);
}

TEST(SimulationServer, TheEngineReceivesTheFeed) {
  Studio studio(/*fixture=*/false);
  const auto port = free_loopback_port();
  ASSERT_EQ(studio.request(1, start_data("ws://localhost:" + std::to_string(port) + "/feed",
                                         {{"likes", 100}, {"messages", 20}, {"follows", 20}}))["ok"],
            true);
  WsTestClient engine;
  ASSERT_TRUE(engine.connect("127.0.0.1", port, kDeadline));

  std::set<std::string> seen;
  // Which kind comes first is not fixed, so frames are read until like, chat and follow have each
  // been seen. Frames of other kinds must also name a user but do not count towards the three.
  while (seen.size() < 3) {
    const auto frame = engine.read(kDeadline);
    ASSERT_TRUE(frame.has_value()) << "seen " << seen.size() << " kinds";
    const auto value = parse_json(*frame);
    ASSERT_TRUE(value && value->is_object()) << *frame;
    const auto type = (*value)["type"].get<std::string>();
    ASSERT_TRUE((*value)["user"]["username"].is_string()) << *frame;
    ASSERT_TRUE((*value)["user"]["nickname"].is_string()) << *frame;
    if (type == "like") {
      EXPECT_GE((*value)["count"].get<int>(), 1) << *frame;
    } else if (type == "chat") {
      EXPECT_FALSE((*value)["text"].get<std::string>().empty()) << *frame;
    }
    if (type == "like" || type == "chat" || type == "follow") seen.insert(type);
  }

  // "stop" closes the feed.
  ASSERT_EQ(studio.request(2, {{"action", "stop"}})["ok"], true);
  // Frames sent before the stop may still be queued and have to be read first. The loop also ends
  // on a time-out, and `closed()` below tells the two apart.
  while (engine.read(kDeadline)) {
  }
  EXPECT_TRUE(engine.closed());
  WsTestClient late;
  EXPECT_FALSE(late.connect("127.0.0.1", port, 2s));
}

// A command line it does not understand ends the server at once, with one
// sentence on standard error (which the studio sends to the null device)
// rather than a silent failure status.
TEST(SimulationServer, RefusesAnUnknownCommandLineInOneSentence) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string mention;
  };
  // `mention` is the text the refusal must contain: the missing switch when there are no
  // arguments, otherwise the argument that was not understood.
  const std::vector<Case> cases{
      {"no switch", {}, "--simulation"},
      {"unknown switch", {"--simulation", "--listen"}, "--listen"},
      {"an address", {"--simulation", "ws://127.0.0.1:8080"}, "ws://127.0.0.1:8080"},
  };
  for (const auto& c : cases) {
    brindle::testing::expect_clear_refusal(brindle::testing::run_to_end(SIMSERVER_BINARY, c.args), c.mention, c.name);
  }
}

TEST(SimulationServer, EndsWhenItsInputEnds) {
  for (const bool running : {false, true}) {
    SCOPED_TRACE(running ? "while running" : "while idle");
    Studio studio;
    if (running) {
      // The highest like rate keeps the server busy, so its input ends in the middle of work.
      ASSERT_EQ(studio.request(1, start_data(ws_url(free_loopback_port()), {{"likes", 10000}}))["ok"], true);
    }
    studio.process().close_input();
    // Status 0 marks this as a normal end, in contrast to the 2 given for a command line it does
    // not accept.
    EXPECT_EQ(studio.process().wait_exit(kDeadline), 0);
    // Whatever it wrote before ending was state and reply lines only.
    while (studio.next(2s)) {
    }
    // `next()` returns nothing both on a time-out and at the end of output, so this confirms that
    // the output was read to its end.
    EXPECT_TRUE(studio.process().output_ended());
  }
}

TEST(SimulationServer, RefusesToRunWithoutSimulationMode) {
  for (const auto& args : {std::vector<std::string>{}, std::vector<std::string>{"--simulation", "--verbose"}}) {
    // `Studio` passes `--simulation` in both of its modes, so the process is started directly here
    // with the arguments under test.
    ServerProcess server(args);
    EXPECT_EQ(server.wait_exit(kDeadline), 2);
    // Standard output carries the protocol, so a refused command line must leave it empty.
    EXPECT_FALSE(server.read_line(2s).has_value());
  }
}

}  // namespace
}  // namespace simserver::testing
