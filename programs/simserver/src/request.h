#pragma once
// One request line from the studio: {"data":D,"id":N}. Reading it is a pure
// function so that every refusal can be checked from a table.
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <variant>

#include "rates.h"

namespace simserver {

// Ids travel back in replies, which the studio accepts from 1 to 2^53 − 1.
inline constexpr std::uint64_t kMaxRequestId = 9'007'199'254'740'991ULL;

struct RatesAction {
  Rates rates;
};
struct StartAction {
  nlohmann::json endpoint;  // read by the session: a bad address is a failed start
  Rates rates;
};
struct StopAction {};
struct TriggerAction {
  nlohmann::json row;
  std::size_t index = 0;  // position of the row among the profile's rows
};
using Action = std::variant<RatesAction, StartAction, StopAction, TriggerAction>;

struct Request {
  std::uint64_t id = 0;
  Action action;
};

// A request that cannot be carried out. Without a usable id there is nobody
// to answer: the studio drops any reply whose id it did not send.
struct Refusal {
  std::optional<std::uint64_t> id;
  std::string_view code;
  std::string_view message;
};

std::expected<Request, Refusal> parse_request_line(std::string_view line);

}  // namespace simserver
