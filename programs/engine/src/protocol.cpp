#include "protocol.h"

#include "texts.h"

namespace vey {

namespace {
Refusal refusal(std::string_view code, std::string_view text) { return {std::string(code), std::string(text)}; }
}  // namespace

std::expected<Request, BadRequest> parse_request_line(std::string_view line) {
  const JsonScan scan = scan_json(line);
  if (!scan.valid) return std::unexpected(BadRequest{std::nullopt, {}});
  std::optional<std::uint64_t> id = scan.top_level_id;
  if (id && (*id == 0 || *id > kMaxRequestId)) id.reset();
  if (scan.depth > kMaxJsonDepth) {
    return std::unexpected(BadRequest{id, refusal("REQUEST_TOO_DEEP", texts::kErrTooDeep)});
  }
  const std::optional<json> value = parse_json(line);
  if (!value || !value->is_object()) return std::unexpected(BadRequest{std::nullopt, {}});
  const json* protocol = member(*value, "protocol");
  if (!protocol || as_unsigned(*protocol) != 1u) {
    return std::unexpected(BadRequest{id, refusal("PROTOCOL_VERSION", texts::kErrProtocol)});
  }
  if (!id) return std::unexpected(BadRequest{std::nullopt, {}});
  const json* operation = member(*value, "operation");
  if (!operation || !operation->is_string()) {
    return std::unexpected(BadRequest{id, refusal("INVALID_REQUEST", texts::kErrInvalidRequest)});
  }
  const json* data = member(*value, "data");
  if (!data || !data->is_object()) {
    return std::unexpected(BadRequest{id, refusal("INVALID_DATA", texts::kErrInvalidData)});
  }
  return Request{*id, operation->get<std::string>(), *data};
}

bool valid_error_code(std::string_view code) {
  if (code.empty() || code.size() > kMaxCodeBytes) return false;
  for (char c : code) {
    if (!((c >= 'A' && c <= 'Z') || c == '_')) return false;
  }
  return true;
}

std::string truncate_utf8(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  std::size_t end = max_bytes;
  // Step back over continuation bytes so the cut lands on a character start.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end));
}

json reply_ok(std::uint64_t id, json data) {
  return json{{"protocol", 1}, {"kind", "reply"}, {"id", id}, {"ok", true}, {"data", std::move(data)}};
}

json reply_error(std::uint64_t id, const Refusal& refusal) {
  const std::string code = valid_error_code(refusal.code) ? refusal.code : "ENGINE_ERROR";
  return json{{"protocol", 1},
              {"kind", "reply"},
              {"id", id},
              {"ok", false},
              {"code", code},
              {"error", truncate_utf8(refusal.text, kMaxErrorBytes)}};
}

json ready_message() { return json{{"protocol", 1}, {"kind", "ready"}}; }

json event_message(std::string_view kind, json data) {
  return json{{"protocol", 1}, {"kind", kind}, {"data", std::move(data)}};
}

json logs_message(json entries) { return json{{"protocol", 1}, {"kind", "logs"}, {"entries", std::move(entries)}}; }

json too_large_diagnostic() {
  return json{{"protocol", 1}, {"kind", "engine_diagnostic"}, {"code", "IPC_TOO_LARGE"},
              {"error", std::string(texts::kDiagnosticTooLarge)}};
}

}  // namespace vey
