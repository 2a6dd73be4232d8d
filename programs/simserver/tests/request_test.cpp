/*
 * Checks how a single request line becomes either an action with its id or a refusal with an
 * optional id, a code and a message. The tests call the parser directly, so no process or socket
 * takes part. A table drives the plain refusals, while nesting depth and NUL bytes have tests of
 * their own because their input has to be built specially. The remaining tests cover accepted
 * actions with their limits, and the way rates are written back as JSON.
 */
#include "request.h"

#include <gtest/gtest.h>

#include "json_guard.h"
#include "texts.h"

namespace simserver {
namespace {

// An empty `id` is an expected result and is compared like the others, so a refusal that reports
// an id where none was usable fails the row.
struct RefusalCase {
  const char* line;
  std::optional<std::uint64_t> id;  // nothing: no reply is possible
  std::string_view code;
  std::string_view message;
};

// Two sources of an id are covered. A line that parses gives its `id` member; one that does not
// parse can still give the id from a tail of the form `,"id":N}`, with trailing blanks allowed. So
// `1e999`, too large for a double, spoils the line but id 7 is recovered, while `012`, 0, a
// missing comma or a missing closing brace leave no id. 9007199254740992 is 2^53, one above the
// highest accepted id.
const RefusalCase kRefusals[] = {
    // Without a usable id nobody can be answered.
    {"", std::nullopt, codes::kInvalidRequest, texts::kInvalidRequest},
    {"not json", std::nullopt, codes::kInvalidRequest, texts::kInvalidRequest},
    {R"([1,2])", std::nullopt, codes::kInvalidRequest, texts::kInvalidRequest},
    {R"({"data":{"action":"stop"}})", std::nullopt, codes::kInvalidRequest, texts::kInvalidRequest},
    {R"({"data":{"action":"stop"},"id":0})", std::nullopt, codes::kInvalidRequest, texts::kInvalidRequest},
    {R"({"data":{"action":"stop"},"id":-3})", std::nullopt, codes::kInvalidRequest, texts::kInvalidRequest},
    {R"({"data":{"action":"stop"},"id":1.5})", std::nullopt, codes::kInvalidRequest, texts::kInvalidRequest},
    {R"({"data":{"action":"stop"},"id":"7"})", std::nullopt, codes::kInvalidRequest, texts::kInvalidRequest},
    {R"({"data":{"action":"stop"},"id":9007199254740992})", std::nullopt, codes::kInvalidRequest,
     texts::kInvalidRequest},
    // A line that does not parse is still answered when it ends the way the
    // studio ends every request.
    {R"({"data":{"action":"rates","rates":{"likes":1e999}},"id":7})", 7, codes::kInvalidRequest,
     texts::kInvalidRequest},
    {R"({"data":{"action":"stop"},,"id":12})", 12, codes::kInvalidRequest, texts::kInvalidRequest},
    {"{\"data\":{\"action\":},\"id\":12} \r", 12, codes::kInvalidRequest, texts::kInvalidRequest},
    {R"({"data":{"action":"stop"},"id":9007199254740991)", std::nullopt, codes::kInvalidRequest,
     texts::kInvalidRequest},
    {R"(x,"id":012})", std::nullopt, codes::kInvalidRequest, texts::kInvalidRequest},
    {R"(x,"id":0})", std::nullopt, codes::kInvalidRequest, texts::kInvalidRequest},
    {R"(x,"id":9007199254740992})", std::nullopt, codes::kInvalidRequest, texts::kInvalidRequest},
    {R"(x"id":5})", std::nullopt, codes::kInvalidRequest, texts::kInvalidRequest},
    // With an id, every refusal is answered.
    {R"({"data":[],"id":4})", 4, codes::kInvalidRequest, texts::kInvalidRequest},
    {R"({"id":4})", 4, codes::kInvalidRequest, texts::kInvalidRequest},
    {R"({"data":{},"id":5})", 5, codes::kUnknownAction, texts::kUnknownAction},
    {R"({"data":{"action":5},"id":5})", 5, codes::kUnknownAction, texts::kUnknownAction},
    {R"({"data":{"action":"state"},"id":5})", 5, codes::kUnknownAction, texts::kUnknownAction},
    {R"({"data":{"action":"Stop"},"id":5})", 5, codes::kUnknownAction, texts::kUnknownAction},
    {R"({"data":{"action":"stop","extra":1},"id":6})", 6, codes::kInvalidRequest, texts::kUnknownField},
    {R"({"data":{"action":"rates","endpoint":"ws://127.0.0.1:1","rates":{}},"id":6})", 6, codes::kInvalidRequest,
     texts::kUnknownField},
    {R"({"data":{"action":"rates"},"id":7})", 7, codes::kInvalidRequest, texts::kInvalidRates},
    {R"({"data":{"action":"rates","rates":[]},"id":7})", 7, codes::kInvalidRequest, texts::kInvalidRates},
    {R"({"data":{"action":"rates","rates":{"likes":10000.5}},"id":7})", 7, codes::kInvalidRequest,
     texts::kInvalidRates},
    {R"({"data":{"action":"rates","rates":{"messages":201}},"id":7})", 7, codes::kInvalidRequest, texts::kInvalidRates},
    {R"({"data":{"action":"rates","rates":{"follows":200.01}},"id":7})", 7, codes::kInvalidRequest,
     texts::kInvalidRates},
    {R"({"data":{"action":"rates","rates":{"follows":-1}},"id":7})", 7, codes::kInvalidRequest, texts::kInvalidRates},
    {R"({"data":{"action":"rates","rates":{"likes":"5"}},"id":7})", 7, codes::kInvalidRequest, texts::kInvalidRates},
    {R"({"data":{"action":"rates","rates":{"likes":true}},"id":7})", 7, codes::kInvalidRequest, texts::kInvalidRates},
    {R"({"data":{"action":"rates","rates":{"likes":null}},"id":7})", 7, codes::kInvalidRequest, texts::kInvalidRates},
    {R"({"data":{"action":"rates","rates":{"likes":1,"shares":1}},"id":7})", 7, codes::kInvalidRequest,
     texts::kInvalidRates},
    {R"({"data":{"action":"start","endpoint":"ws://127.0.0.1:1"},"id":8})", 8, codes::kInvalidRequest,
     texts::kInvalidRates},
    {R"({"data":{"action":"trigger","rows":[{"a":1}]},"id":9})", 9, codes::kInvalidRequest, texts::kInvalidInteraction},
    {R"({"data":{"action":"trigger","row":{"a":1},"rows":{}},"id":9})", 9, codes::kInvalidRequest,
     texts::kInvalidInteraction},
    {R"({"data":{"action":"trigger","row":{"a":2},"rows":[{"a":1}]},"id":9})", 9, codes::kInvalidRequest,
     texts::kInvalidInteraction},
    {R"({"data":{"action":"trigger","row":1,"rows":[1]},"id":9})", 9, codes::kInvalidRequest,
     texts::kInvalidInteraction},
    {R"({"data":{"action":"trigger","index":0,"row":{"a":1},"rows":[{"a":1}]},"id":9})", 9, codes::kInvalidRequest,
     texts::kUnknownField},
};

TEST(RequestLine, RefusalsCarryTheirIdWhenThereIsOne) {
  for (const auto& c : kRefusals) {
    SCOPED_TRACE(c.line);
    const auto got = parse_request_line(c.line);
    // An accepted line has no error to read, so the test has to stop here rather than go on to
    // `error()`.
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().id, c.id);
    EXPECT_EQ(got.error().code, c.code);
    EXPECT_EQ(got.error().message, c.message);
  }
}

TEST(RequestLine, RefusesNestingBeyondTheLimitAndStillAnswers) {
  // Three levels are open before the extra brackets start: the request object, `data` and the
  // `rows` array. A depth of `kMaxJsonDepth - 3` therefore lands exactly on the limit, and one
  // more bracket exceeds it. The row `{"a":1}` is also in `rows`, so the trigger itself is valid
  // and depth alone decides.
  const auto rows = [](std::size_t depth) {
    return R"({"data":{"action":"trigger","row":{"a":1},"rows":[{"a":1},)" + std::string(depth, '[') +
           std::string(depth, ']') + "]},\"id\":3}";
  };
  EXPECT_TRUE(parse_request_line(rows(kMaxJsonDepth - 3)).has_value());
  const auto got = parse_request_line(rows(kMaxJsonDepth - 2));
  ASSERT_FALSE(got.has_value());
  // The refused line still ends in `,"id":3}`, which is what lets it be answered.
  EXPECT_EQ(got.error().id, 3u);
  EXPECT_EQ(got.error().message, texts::kInvalidRequest);
}

TEST(RequestLine, ANulByteDoesNotEndTheLine) {
  // The JSON parser would stop at the NUL and carry out the request before
  // it; the bytes after it belong to the line too, so the line is not JSON.
  using namespace std::string_view_literals;
  // The `sv` suffix keeps the full length, NUL and tail included. A plain `const char*` would be
  // cut at the NUL and leave a valid stop request with id 4.
  const auto hidden_tail = parse_request_line("{\"data\":{\"action\":\"stop\"},\"id\":4}\0{\"x\""sv);
  ASSERT_FALSE(hidden_tail.has_value());
  // Id 4 stands before the NUL, but the whole line ends in `{"x"`, which is not the tail an id can
  // be recovered from.
  EXPECT_EQ(hidden_tail.error().id, std::nullopt);
  EXPECT_EQ(hidden_tail.error().message, texts::kInvalidRequest);
  EXPECT_FALSE(parse_json("1\0"sv).has_value());
}

TEST(RequestLine, ReadsEveryAction) {
  const auto rates = parse_request_line(R"({"data":{"action":"rates","rates":{"likes":0.5,"follows":-0.0}},"id":1})");
  ASSERT_TRUE(rates.has_value());
  EXPECT_EQ(rates->id, 1u);
  // The fields are in the order likes, messages, follows. The omitted `messages` reads as 0, and
  // `-0.0` is accepted as zero although -1 is refused.
  EXPECT_EQ(std::get<RatesAction>(rates->action).rates, (Rates{0.5, 0, 0}));

  // Each value sits exactly on its upper limit, so the limits are inclusive. The refusal table
  // holds the other side: 10000.5 likes, 201 messages and 200.01 follows.
  const auto bounds = parse_request_line(
      R"({"data":{"action":"start","endpoint":"ws://x","rates":{"likes":10000,"messages":200,"follows":200}},"id":9007199254740991})");
  ASSERT_TRUE(bounds.has_value());
  EXPECT_EQ(bounds->id, kMaxRequestId);
  const auto& start = std::get<StartAction>(bounds->action);
  EXPECT_EQ(start.rates, (Rates{10000, 200, 200}));
  EXPECT_EQ(start.endpoint, "ws://x");

  const auto stop = parse_request_line(R"({"data":{"action":"stop"},"id":2})");
  ASSERT_TRUE(stop.has_value());
  EXPECT_TRUE(std::holds_alternative<StopAction>(stop->action));

  const auto trigger =
      parse_request_line(R"({"data":{"action":"trigger","row":{"k":2},"rows":[{"k":1},{"k":2},{"k":3}]},"id":3})");
  ASSERT_TRUE(trigger.has_value());
  // The index is the zero-based position of `row` within `rows`: `{"k":2}` is the second entry,
  // hence 1.
  EXPECT_EQ(std::get<TriggerAction>(trigger->action).index, 1u);
  EXPECT_EQ(std::get<TriggerAction>(trigger->action).row, nlohmann::json({{"k", 2}}));
}

TEST(RatesJson, WholeRatesAreWrittenAsIntegers) {
  // A double of 10000 would normally be dumped as `10000.0`, so whole values have to be converted
  // before writing. The members come out in alphabetical order, not in the order of the struct.
  EXPECT_EQ(rates_to_json(Rates{10000, 0.5, 0}).dump(), R"({"follows":0,"likes":10000,"messages":0.5})");
}

}  // namespace
}  // namespace simserver
