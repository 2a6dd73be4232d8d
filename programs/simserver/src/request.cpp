/*
 * Turns one line of input into a typed request or a refusal that holds a code and a sentence. The
 * checks run from the outside in: JSON, envelope, id, data, action, then the members that action
 * allows. Once the id is known, later refusals carry it so that the reply can be matched to its
 * request. The endpoint's content is passed on unchecked, while rates go through parse_rates.
 */
#include "request.h"

#include <algorithm>
#include <cctype>
#include <initializer_list>

#include "json_guard.h"
#include "texts.h"

namespace simserver {
namespace {

using nlohmann::json;

std::optional<std::uint64_t> request_id(const json& envelope) {
  const auto it = envelope.find("id");
  if (it == envelope.end()) return std::nullopt;
  std::uint64_t id = 0;
  // nlohmann stores a parsed 7 as unsigned and -7 as signed, while 7.0 is a float and gets
  // refused. Testing the sign before the cast keeps a negative id from wrapping into a huge one.
  if (it->is_number_unsigned()) {
    id = it->get<std::uint64_t>();
  } else if (it->is_number_integer()) {
    const auto signed_id = it->get<std::int64_t>();
    if (signed_id < 1) return std::nullopt;
    id = static_cast<std::uint64_t>(signed_id);
  } else {
    return std::nullopt;
  }
  if (id < 1 || id > kMaxRequestId) return std::nullopt;
  return id;
}

// Refuses unknown names but does not require the allowed ones; callers check for missing members
// themselves.
bool only_members(const json& data, std::initializer_list<std::string_view> allowed) {
  for (const auto& [name, value] : data.items()) {
    if (std::ranges::find(allowed, std::string_view(name)) == allowed.end()) return false;
  }
  return true;
}

// Holds the id so that each later refusal needs just its code and message.
struct Refuse {
  std::uint64_t id;
  std::unexpected<Refusal> operator()(std::string_view code, std::string_view message) const {
    return std::unexpected(Refusal{id, code, message});
  }
};

// The studio writes every request as {"data":…,"id":N}, id last. When the
// line cannot be read as a whole (nesting too deep, a broken value inside the
// data), its tail still names the request, and answering it spares the
// studio a 20-second wait that would end with this server being stopped.
std::optional<std::uint64_t> trailing_id(std::string_view line) {
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.remove_suffix(1);
  if (line.empty() || line.back() != '}') return std::nullopt;
  line.remove_suffix(1);
  std::size_t digits = 0;
  // Counts digits from the end and stops at 17, enough to tell that a number is too long.
  while (digits < line.size() && digits < 17 &&
         std::isdigit(static_cast<unsigned char>(line[line.size() - 1 - digits]))) {
    ++digits;
  }
  if (digits == 0 || digits > 16) return std::nullopt;
  const auto number = line.substr(line.size() - digits);
  line.remove_suffix(digits);
  // Expects the exact text without spaces, and no leading zero, as in JSON. For a line ending in
  // ,"id":42} the brace and the digits 42 are cut off, what remains ends in ,"id": and the result
  // is 42.
  if (!line.ends_with(R"(,"id":)") || (digits > 1 && number.front() == '0')) return std::nullopt;
  std::uint64_t id = 0;
  // With 16 digits at most the value stays below 10^16, so this cannot overflow.
  for (char c : number) id = id * 10 + static_cast<std::uint64_t>(c - '0');
  if (id < 1 || id > kMaxRequestId) return std::nullopt;
  return id;
}

}  // namespace

std::expected<Request, Refusal> parse_request_line(std::string_view line) {
  const auto envelope = parse_json(line);
  // The line did not parse, so the id can come only from its raw tail, and may still be absent.
  if (!envelope) return std::unexpected(Refusal{trailing_id(line), codes::kInvalidRequest, texts::kInvalidRequest});
  if (!envelope->is_object()) {
    return std::unexpected(Refusal{std::nullopt, codes::kInvalidRequest, texts::kInvalidRequest});
  }
  const auto id = request_id(*envelope);
  if (!id) return std::unexpected(Refusal{std::nullopt, codes::kInvalidRequest, texts::kInvalidRequest});
  const Refuse refuse{*id};

  const auto data_it = envelope->find("data");
  if (data_it == envelope->end() || !data_it->is_object()) {
    return refuse(codes::kInvalidRequest, texts::kInvalidRequest);
  }
  const json& data = *data_it;
  const auto action_it = data.find("action");
  if (action_it == data.end() || !action_it->is_string()) return refuse(codes::kUnknownAction, texts::kUnknownAction);
  // A reference into the envelope, which outlives it here. The string check above must come first,
  // since get_ref throws on another type.
  const auto& action = action_it->get_ref<const std::string&>();

  if (action == "stop") {
    if (!only_members(data, {"action"})) return refuse(codes::kInvalidRequest, texts::kUnknownField);
    return Request{*id, StopAction{}};
  }
  if (action == "rates" || action == "start") {
    const bool start = action == "start";
    if (!only_members(data, start ? std::initializer_list<std::string_view>{"action", "endpoint", "rates"}
                                  : std::initializer_list<std::string_view>{"action", "rates"})) {
      return refuse(codes::kInvalidRequest, texts::kUnknownField);
    }
    const auto rates_it = data.find("rates");
    // The rates object itself is required, though its members are not: an empty object sets all
    // three rates to 0.
    if (rates_it == data.end()) return refuse(codes::kInvalidRequest, texts::kInvalidRates);
    const auto rates = parse_rates(*rates_it);
    if (!rates) return refuse(codes::kInvalidRequest, texts::kInvalidRates);
    if (!start) return Request{*id, RatesAction{*rates}};
    const auto endpoint_it = data.find("endpoint");
    // A missing endpoint becomes a JSON null, so whoever handles the action can tell it from an
    // empty string.
    return Request{*id, StartAction{endpoint_it == data.end() ? json() : *endpoint_it, *rates}};
  }
  if (action == "trigger") {
    if (!only_members(data, {"action", "row", "rows"})) return refuse(codes::kInvalidRequest, texts::kUnknownField);
    const auto row_it = data.find("row");
    const auto rows_it = data.find("rows");
    if (row_it == data.end() || !row_it->is_object() || rows_it == data.end() || !rows_it->is_array()) {
      return refuse(codes::kInvalidRequest, texts::kInvalidInteraction);
    }
    // The row is a copy of one element of the rows; its place among them is
    // what the engine needs to find it again.
    const auto& rows = *rows_it;
    // Compares by value, in depth, and takes the first match: for rows A, B, B and row B the index
    // is 1. A row that is not among the rows is refused.
    const auto found = std::find(rows.begin(), rows.end(), *row_it);
    if (found == rows.end()) return refuse(codes::kInvalidRequest, texts::kInvalidInteraction);
    return Request{*id, TriggerAction{*row_it, static_cast<std::size_t>(found - rows.begin())}};
  }
  return refuse(codes::kUnknownAction, texts::kUnknownAction);
}

}  // namespace simserver
