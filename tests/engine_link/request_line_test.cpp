// The request data check, the request line's exact bytes and the time-out
// each operation gets.
#include <gtest/gtest.h>

#include "engine/engine_link.h"
#include "ipc/request_line.h"

namespace {

using brindle::ipc::check_request_payload;
using brindle::ipc::MAX_REQUEST_BYTES;
using brindle::ipc::request_line;
using nlohmann::json;

const std::string kNotObject = "[IPC_INVALID_REQUEST] Données de commande invalides.";
const std::string kTooLarge = "[IPC_TOO_LARGE] Commande trop volumineuse.";

// {"k":"<filler>"}: 8 bytes around the filler's serialised form.
json object_of_size(std::size_t serialised_bytes, const std::string& unit, std::size_t unit_bytes) {
  // The 8 bytes are {"k":""} with an empty filler. The size asked for must be at least 8, because
  // the subtraction is unsigned and would wrap.
  const std::size_t room = serialised_bytes - 8;
  std::string filler;
  for (std::size_t i = 0; i < room / unit_bytes; ++i) filler += unit;
  // Fills the remainder that a two-byte unit cannot: with room for 5 bytes, two units take 4 and
  // one a takes the last.
  filler.append(room % unit_bytes, 'a');
  return {{"k", filler}};
}

TEST(RequestPayload, OnlyObjectsPass) {
  EXPECT_TRUE(check_request_payload(json::object()));
  // Each kind of JSON value other than an object is refused, null included, so a command without
  // data must send {}.
  for (const json& data : {json(nullptr), json::array(), json("x"), json(1), json(true)})
    EXPECT_EQ(check_request_payload(data).error(), kNotObject) << data.dump();
  // Text that is not UTF-8 cannot be serialised.
  EXPECT_EQ(check_request_payload({{"k", std::string("\xff")}}).error(),
            "[IPC_INVALID_REQUEST] Données invalides.");
}

TEST(RequestPayload, SizeIsTheSerialisedByteCount) {
  // Plain bytes, two-byte UTF-8 characters, and escapes that serialise to two bytes.
  for (auto [unit, bytes] : {std::pair{std::string("a"), 1}, {std::string("é"), 2}, {std::string("\n"), 2}}) {
    const json exact = object_of_size(MAX_REQUEST_BYTES, unit, bytes);
    // Confirms the helper's arithmetic first. For the newline, unit_bytes is 2 though the
    // character is one byte in memory, because it is written as \n.
    ASSERT_EQ(exact.dump().size(), MAX_REQUEST_BYTES);
    EXPECT_TRUE(check_request_payload(exact)) << unit;
    // One byte over is enough to be refused, which makes the limit itself inclusive.
    const json over = object_of_size(MAX_REQUEST_BYTES + 1, unit, bytes);
    ASSERT_EQ(over.dump().size(), MAX_REQUEST_BYTES + 1);
    EXPECT_EQ(check_request_payload(over).error(), kTooLarge) << unit;
  }
}

TEST(RequestLine, ExactBytes) {
  // Keys come out sorted, without spaces, and the line ends in a newline.
  EXPECT_EQ(request_line(7, "snapshot", json::object()).value(),
            "{\"data\":{},\"id\":7,\"operation\":\"snapshot\",\"protocol\":1}\n");
  // Members are given out of order, at both levels, to show that the sorting reaches nested
  // objects while the array keeps its order. The é stays as raw UTF-8, and quotes and newlines are
  // escaped.
  const json data = json::parse(R"({"zeta":[3,{"b":1,"a":2}],"alpha":"é \"q\"\n","m":null})");
  EXPECT_EQ(request_line(9007199254740990ULL, "set_settings", data).value(),
            "{\"data\":{\"alpha\":\"é \\\"q\\\"\\n\",\"m\":null,\"zeta\":[3,{\"a\":2,\"b\":1}]},"
            "\"id\":9007199254740990,\"operation\":\"set_settings\",\"protocol\":1}\n");
  // The same bad byte gives another text here than in check_request_payload, so the two failures
  // can be told apart.
  EXPECT_EQ(request_line(1, "x", {{"k", std::string("\xff")}}).error(), "[IPC_INVALID_REQUEST] Commande invalide.");
}

TEST(Timeouts, ChosenByExactOperationName) {
  using namespace std::chrono_literals;
  const brindle::engine::EngineTimeouts timeouts;
  EXPECT_EQ(timeouts.for_operation("tts_voices"), 600s);
  EXPECT_EQ(timeouts.for_operation("viewer_admin"), 420s);
  // Upper case, a trailing space, a shortened name and the empty string all fall back to the
  // standard limit; names are neither trimmed nor folded.
  for (auto op : {"snapshot", "TTS_VOICES", "tts_voices ", "viewer", "shutdown", ""})
    EXPECT_EQ(timeouts.for_operation(op), 45s) << op;
}

}  // namespace
