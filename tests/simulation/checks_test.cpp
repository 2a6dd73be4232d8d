// The command's checks before anything runs: window, data, action, members,
// rates and trigger fields, each refusal byte for byte.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "simulation/simulation_checks.h"

namespace {

using brindle::simulation::Action;
using brindle::simulation::check_simulation_request;
using nlohmann::json;

// The one refusal without a bracketed code in front.
constexpr const char* kForbidden = "Simulation non autorisée.";
constexpr const char* kUnknownAction = "[IPC_UNKNOWN_ACTION] Commande de simulation inconnue.";
// Also the answer for a member that belongs to another action, such as rates on stop or profile on
// start.
constexpr const char* kUnknownField = "[IPC_INVALID_REQUEST] Champ de simulation inconnu.";
// The plural concerns the rates member as a whole: missing on start, not an object, or holding a
// name other than likes, messages and follows. A wrong value under a known name gets the singular
// message that follows.
constexpr const char* kBadRates = "[IPC_INVALID_REQUEST] Débits de simulation invalides.";
constexpr const char* kBadRate = "[IPC_INVALID_REQUEST] Débit de simulation invalide.";
// One message for both trigger fields, whether the field is missing, of the wrong type or, for the
// index, negative.
constexpr const char* kBadTrigger = "[IPC_INVALID_REQUEST] Interaction de simulation invalide.";
constexpr const char* kNotObject = "[IPC_INVALID_REQUEST] Données de commande invalides.";
constexpr const char* kTooLarge = "[IPC_TOO_LARGE] Commande trop volumineuse.";

struct Case {
  std::string name;
  std::string label;
  json data;
  // Matters for smoke_close: accepted when true, an unknown action when false.
  bool self_test;
  // The alternative held decides what is tested: an Action means the request is accepted as that
  // action, a string is the exact refusal.
  std::variant<Action, std::string> expected;
};

json rates(json r) { return json{{"action", "rates"}, {"rates", std::move(r)}}; }
// Both parameters are json rather than string and integer, so that rows can pass values of the
// wrong type.
json trigger(json profile, json index) { return json{{"action", "trigger"}, {"profile", profile}, {"index", index}}; }

TEST(SimulationChecks, EachRefusalAndEachAcceptedShape) {
  // JSON text cannot express NaN or infinity, so these rows build them in memory. NaN compares
  // false with everything, so a check that only asks whether the rate is below zero or above the
  // limit would let it through.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Rows with two faults fix the order of the checks. A string sent from the journal is refused
  // for its window, not its type; likes at -1 beside an unknown Likes is refused for the name, not
  // the value. Limits are inclusive and fractions allowed: likes may be 0.5 or 10000 but not
  // 10000.5, and messages and follows stop at 200. Negative zero equals zero and passes. A rate
  // may be left out, so an empty object is accepted. The index must be stored as an integer: 2.0
  // is refused although it is whole.
  const std::vector<Case> cases{
      // The window comes first, whatever the data.
      {"journal", "journal", json{{"action", "state"}}, false, kForbidden},
      {"journal garbage", "journal", json("x"), false, kForbidden},
      {"label case", "Main", json{{"action", "state"}}, false, kForbidden},
      {"main", "main", json{{"action", "state"}}, false, Action::State},
      {"simulation", "simulation", json{{"action", "stop"}}, false, Action::Stop},
      // The data.
      {"array", "main", json::array(), false, kNotObject},
      {"null", "main", json(nullptr), false, kNotObject},
      // The action.
      {"no action", "main", json::object(), false, kUnknownAction},
      {"number action", "main", json{{"action", 5}}, false, kUnknownAction},
      {"other action", "main", json{{"action", "pause"}}, false, kUnknownAction},
      {"action case", "main", json{{"action", "State"}}, false, kUnknownAction},
      {"smoke_close off", "main", json{{"action", "smoke_close"}}, false, kUnknownAction},
      {"smoke_close on", "simulation", json{{"action", "smoke_close"}}, true, Action::SmokeClose},
      // The members: the unknown one is named before the action's own are judged.
      {"state extra", "main", json{{"action", "state"}, {"x", 1}}, false, kUnknownField},
      {"start profile", "main", json{{"action", "start"}, {"profile", "p"}, {"rates", json::object()}}, false,
       kUnknownField},
      {"start endpoint", "main", json{{"action", "start"}, {"endpoint", "ws://x"}, {"rates", json::object()}}, false,
       kUnknownField},
      {"empty name", "main", json{{"action", "stop"}, {"", 1}}, false, kUnknownField},
      {"trigger rates", "main", json{{"action", "trigger"}, {"rates", json::object()}}, false, kUnknownField},
      {"stop with bad rates", "main", json{{"action", "stop"}, {"rates", "x"}}, false, kUnknownField},
      // Rates: names before values.
      {"start no rates", "main", json{{"action", "start"}}, false, kBadRates},
      {"rates not object", "main", rates(json::array()), false, kBadRates},
      {"rates other name", "main", rates({{"likes", 5}, {"gifts", 1}}), false, kBadRates},
      {"rates other name, bad value", "main", rates({{"likes", -1}, {"Likes", 1}}), false, kBadRates},
      {"rates empty", "main", rates(json::object()), false, Action::Rates},
      {"rates at limits", "main", rates({{"likes", 10000}, {"messages", 200}, {"follows", 200}}), false, Action::Rates},
      {"start at limits", "main",
       json{{"action", "start"}, {"rates", {{"likes", 10000}, {"messages", 200}, {"follows", 200}}}}, false,
       Action::Start},
      {"fraction", "main", rates({{"likes", 0.5}}), false, Action::Rates},
      {"negative zero", "main", rates({{"follows", -0.0}}), false, Action::Rates},
      {"zero", "main", rates({{"messages", 0}}), false, Action::Rates},
      {"likes over by a fraction", "main", rates({{"likes", 10000.5}}), false, kBadRate},
      {"messages over", "main", rates({{"messages", 201}}), false, kBadRate},
      {"messages over by a hair", "main", rates({{"messages", 200.000001}}), false, kBadRate},
      {"follows negative", "main", rates({{"follows", -1}}), false, kBadRate},
      {"follows tiny negative", "main", rates({{"follows", -1e-9}}), false, kBadRate},
      {"likes string", "main", rates({{"likes", "5"}}), false, kBadRate},
      {"likes bool", "main", rates({{"likes", true}}), false, kBadRate},
      {"likes null", "main", rates({{"likes", nullptr}}), false, kBadRate},
      {"likes NaN", "main", rates({{"likes", nan}}), false, kBadRate},
      {"likes infinite", "main", rates({{"likes", inf}}), false, kBadRate},
      {"huge unsigned", "main", rates({{"likes", std::numeric_limits<std::uint64_t>::max()}}), false, kBadRate},
      {"start bad rate", "main", json{{"action", "start"}, {"rates", {{"follows", 300}}}}, false, kBadRate},
      // Trigger fields.
      {"trigger", "main", trigger("Profil", 0), false, Action::Trigger},
      {"trigger empty profile", "main", trigger("", 3), false, Action::Trigger},
      {"trigger index whole float", "main", trigger("p", 2.0), false, kBadTrigger},
      {"trigger index negative", "main", trigger("p", -1), false, kBadTrigger},
      {"trigger index string", "main", trigger("p", "1"), false, kBadTrigger},
      {"trigger profile number", "main", trigger(1, 1), false, kBadTrigger},
      {"trigger no profile", "main", json{{"action", "trigger"}, {"index", 0}}, false, kBadTrigger},
      {"trigger no index", "main", json{{"action", "trigger"}, {"profile", "p"}}, false, kBadTrigger},
  };
  for (const auto& c : cases) {
    // Adds the row's name to a failure, since the assertions below are the same for all rows.
    SCOPED_TRACE(c.name);
    auto got = check_simulation_request(c.label, c.data, c.self_test);
    if (const auto* action = std::get_if<Action>(&c.expected)) {
      // The ASSERT protects the dereference after it, and the error is read only when the
      // assertion fails, when there is one to read.
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(*got, *action);
    } else {
      // Stops before error() is called on a result that holds an action.
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), std::get<std::string>(c.expected));
    }
  }
}

TEST(SimulationChecks, SizeLimitComesBeforeTheAction) {
  // {"action":"state","x":"…"} at exactly the limit, then one byte more.
  const std::size_t envelope = std::string(R"({"action":"state","x":""})").size();
  // The empty envelope is 25 bytes and each 'a' is written as one byte, so 4,194,023 letters bring
  // the serialized data to exactly 4,194,048.
  json data{{"action", "state"}, {"x", std::string(4'194'048 - envelope, 'a')}};
  // The refusal for the extra member x shows that the size check let the data through: the limit
  // itself is still allowed.
  EXPECT_EQ(check_simulation_request("main", data, false).error(), kUnknownField);
  // One letter more makes 4,194,049 bytes. The member x is as unknown as before, yet the size is
  // what gets reported, so it is judged first.
  data["x"] = std::string(4'194'048 - envelope + 1, 'a');
  EXPECT_EQ(check_simulation_request("main", data, false).error(), kTooLarge);
}

}  // namespace
