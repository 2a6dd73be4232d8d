// The simulation server's standard input: bytes cut into lines, each line
// read as a request, and a start request's address read as the place to
// listen. Beyond "no crash, no undefined behaviour": the line splitter
// agrees with a plain split, every request that comes out is one the server
// can carry out as it stands, every refusal names the request it answers
// whenever the line names one, and no address that comes out would listen
// beyond this computer.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "endpoint.h"
#include "fuzz_check.h"
#include "ipc/json_limits.h"
#include "ipc/request_line.h"
#include "links/url.h"
#include "json_guard.h"
#include "line_reader.h"
#include "rates.h"
#include "request.h"
#include "texts.h"

namespace {

using namespace simserver;

// Small, so that the fuzzer reaches the skipping of long lines.
constexpr std::size_t kShortLimit = 48;

void check_rates(const Rates& rates) {
  for (auto [rate, limit] : {std::pair{rates.likes, kMaxLikesPerSecond}, std::pair{rates.messages, kMaxMessagesPerSecond},
                             std::pair{rates.follows, kMaxFollowsPerSecond}}) {
    FUZZ_CHECK(std::isfinite(rate) && rate >= 0 && rate <= limit && !std::signbit(rate));
  }
  // What the state line says is what was asked.
  const auto written = rates_to_json(rates);
  FUZZ_CHECK(parse_rates(written).has_value() && *parse_rates(written) == rates);
}

// An address the server listens on must be loopback, and must be the one a
// WebSocket client (the engine) connects to for that same text: a browser's
// URL parser, which the studio's own is held to, must read the same host and
// port from it.
void check_address(std::string_view url) {
  const auto address = parse_listen_address(url);
  if (!address) return;
  FUZZ_CHECK(address->port != 0);
  FUZZ_CHECK(address->ip == "::1" || address->ip.starts_with("127."));
  const auto parsed = brindle::links::parse_url(url);
  FUZZ_CHECK(parsed.has_value() && parsed->scheme == "ws" && parsed->host.has_value());
  FUZZ_CHECK(parsed->port.value_or(80) == address->port);
  if (address->ip == "::1") {
    FUZZ_CHECK(*parsed->host == "[::1]");
  } else {
    FUZZ_CHECK(*parsed->host == address->ip || (*parsed->host == "localhost" && address->ip == "127.0.0.1"));
  }
}

void check_address(const nlohmann::json& endpoint) {
  if (endpoint.is_string()) check_address(std::string_view(endpoint.get_ref<const std::string&>()));
}

void check_line(std::string_view line) {
  const auto request = parse_request_line(line);
  // The id the line carries, when it is a readable object.
  std::optional<std::uint64_t> named;
  const auto envelope = parse_json(line);
  // A NUL byte is never part of JSON; nlohmann would stop reading there.
  if (line.find('\0') != std::string_view::npos) FUZZ_CHECK(!envelope && !request);
  if (envelope && envelope->is_object() && envelope->contains("id")) {
    const auto& id = envelope->at("id");
    if (id.is_number_integer()) {
      const auto value = id.is_number_unsigned() ? id.get<std::uint64_t>()
                                                 : static_cast<std::uint64_t>(std::max<std::int64_t>(0, id.get<std::int64_t>()));
      if (value >= 1 && value <= kMaxRequestId) named = value;
    }
  }

  if (request) {
    FUZZ_CHECK(named && request->id == *named);
    std::visit(
        [&](const auto& action) {
          using A = std::decay_t<decltype(action)>;
          if constexpr (std::is_same_v<A, RatesAction>) {
            check_rates(action.rates);
          } else if constexpr (std::is_same_v<A, StartAction>) {
            check_rates(action.rates);
            check_address(action.endpoint);
          } else if constexpr (std::is_same_v<A, TriggerAction>) {
            FUZZ_CHECK(action.row.is_object());
            const auto& rows = envelope->at("data").at("rows");
            FUZZ_CHECK(action.index < rows.size() && rows[action.index] == action.row);
          }
        },
        request->action);
    return;
  }
  const auto& refusal = request.error();
  FUZZ_CHECK(!refusal.code.empty() && !refusal.message.empty());
  if (refusal.id) FUZZ_CHECK(*refusal.id >= 1 && *refusal.id <= kMaxRequestId);
  // A line read whole answers to its own id or to none.
  if (envelope) FUZZ_CHECK(refusal.id == named);
  // A reply written for the refusal must be a line the studio can read.
  if (refusal.id) {
    nlohmann::json reply = {{"id", *refusal.id}, {"code", refusal.code}, {"error", refusal.message}};
    FUZZ_CHECK(dump_json(reply).find('\n') == std::string::npos);
  }
}

// The studio reads a page's data with its own JSON reader, checks it, and
// writes it to this server as {"data":…,"id":N}. Whatever that data is, the
// server must answer the request's own id: a request left unanswered costs
// the streamer a 20-second wait and a stopped rehearsal.
void check_studio_request(std::string_view line) {
  const auto data = brindle::ipc::parse_json_limited(line);
  if (!data || !data->is_object() || !brindle::ipc::check_request_payload(*data)) return;
  for (const std::uint64_t id : {std::uint64_t{1}, std::uint64_t{4242}, brindle::ipc::MAX_REQUEST_ID}) {
    nlohmann::json envelope = nlohmann::json::object();
    envelope["data"] = *data;
    envelope["id"] = id;
    const auto text = brindle::ipc::dump_compact(envelope);
    FUZZ_CHECK(text.has_value());
    const auto request = parse_request_line(*text);
    FUZZ_CHECK(request ? request->id == id : request.error().id == id);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view stream(reinterpret_cast<const char*>(data), size);

  // Every complete line, as a plain split gives it.
  std::vector<std::string_view> expected;
  for (std::size_t start = 0;;) {
    const auto feed = stream.find('\n', start);
    if (feed == std::string_view::npos) break;
    expected.push_back(stream.substr(start, feed - start));
    start = feed + 1;
  }

  // The real splitter, fed in reads of changing sizes, and one with a short
  // limit that must drop exactly the lines longer than it.
  LineSplitter splitter, short_splitter(kShortLimit);
  std::vector<std::string> lines, short_lines;
  static constexpr std::size_t kReads[] = {1, 5, 64, 3, 17, 4096};
  std::size_t offset = 0;
  for (std::size_t i = 0; offset < stream.size(); ++i) {
    const auto piece = stream.substr(offset, kReads[i % std::size(kReads)]);
    splitter.feed(piece, [&](std::string&& line) { lines.push_back(std::move(line)); });
    short_splitter.feed(piece, [&](std::string&& line) { short_lines.push_back(std::move(line)); });
    offset += piece.size();
  }
  FUZZ_CHECK(lines.size() == expected.size());
  for (std::size_t i = 0; i < lines.size(); ++i) FUZZ_CHECK(lines[i] == expected[i]);
  std::vector<std::string_view> kept;
  for (auto line : expected)
    if (line.size() <= kShortLimit) kept.push_back(line);
  FUZZ_CHECK(short_lines.size() == kept.size());
  for (std::size_t i = 0; i < kept.size(); ++i) FUZZ_CHECK(short_lines[i] == kept[i]);

  for (const auto& line : lines) {
    check_line(line);
    check_studio_request(line);
    check_address(std::string_view(line));
  }
  // The whole input as one line too, so a corpus file need not end in a
  // line feed to be read as a request.
  if (stream.find('\n') == std::string_view::npos) {
    check_line(stream);
    check_studio_request(stream);
    check_address(stream);
  }
  return 0;
}
