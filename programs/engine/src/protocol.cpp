#include "protocol.h"

#include "texts.h"

namespace vey {

namespace {
Refusal refusal(std::string_view code, std::string_view text) { return {std::string(code), std::string(text)}; }

std::size_t skip_blanks(std::string_view text, std::size_t at) {
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\r' || text[at] == '\n')) ++at;
  return at;
}

// A plain integer from 1 to kMaxRequestId at `at`, ended by "," or "}".
std::optional<std::uint64_t> plain_id_at(std::string_view text, std::size_t at) {
  std::size_t end = at;
  while (end < text.size() && end - at <= 16 && text[end] >= '0' && text[end] <= '9') ++end;
  const std::size_t digits = end - at;
  if (digits == 0 || digits > 16 || (digits > 1 && text[at] == '0')) return std::nullopt;
  end = skip_blanks(text, end);
  if (end >= text.size() || (text[end] != ',' && text[end] != '}')) return std::nullopt;
  std::uint64_t id = 0;
  for (std::size_t i = at; i < at + digits; ++i) id = id * 10 + static_cast<std::uint64_t>(text[i] - '0');
  if (id == 0 || id > kMaxRequestId) return std::nullopt;
  return id;
}

// The id of a line that cannot be read as JSON: a text holding invalid UTF-8
// or a lone surrogate, NaN, a number out of range. The shell writes "id" as
// a plain integer member of the root object, and the line's structure
// (strings and brackets) still shows where that member is, so the request
// can be refused by name instead of leaving the shell to its time-out.
// Without exactly one such member there is nobody to answer.
std::optional<std::uint64_t> id_of_unreadable_line(std::string_view line) {
  std::size_t at = skip_blanks(line, 0);
  if (at >= line.size() || line[at] != '{') return std::nullopt;
  std::size_t depth = 0;
  std::size_t id_members = 0;
  std::optional<std::uint64_t> id;
  for (; at < line.size(); ++at) {
    const char c = line[at];
    if (c == '"') {
      std::size_t end = at + 1;
      for (bool escaped = false; end < line.size(); ++end) {
        if (escaped) {
          escaped = false;
        } else if (line[end] == '\\') {
          escaped = true;
        } else if (line[end] == '"') {
          break;
        }
      }
      if (end >= line.size()) break;  // the text never ends
      const std::string_view text = line.substr(at + 1, end - at - 1);
      at = end;
      if (depth != 1 || text != "id") continue;
      const std::size_t colon = skip_blanks(line, end + 1);
      if (colon >= line.size() || line[colon] != ':') continue;  // a value, not a member name
      ++id_members;
      id = plain_id_at(line, skip_blanks(line, colon + 1));
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      if (--depth == 0) break;  // the root object ends here
    }
  }
  if (id_members != 1) return std::nullopt;
  return id;
}

}  // namespace

std::expected<Request, BadRequest> parse_request_line(std::string_view line) {
  const JsonScan scan = scan_json(line);
  if (!scan.valid) {
    return std::unexpected(
        BadRequest{id_of_unreadable_line(line), refusal("INVALID_REQUEST", texts::kErrInvalidRequest)});
  }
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
