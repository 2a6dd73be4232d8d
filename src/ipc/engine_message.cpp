/*
 * Checks one engine frame from the outside in: JSON within the depth limit, protocol 1, a known
 * kind, then the fields that kind needs. The first test that fails decides the EngineFatal, so a
 * wrong protocol gives the version error even when the kind is unknown too. A reply is rebuilt as
 * an id with a result, while an event is only checked and then passed on whole.
 */
#include "ipc/engine_message.h"

#include "ipc/errors.h"
#include "ipc/json_limits.h"
#include "ipc/message_checks.h"

namespace brindle::ipc {

namespace {

EngineFatal incompatible() { return {invalid_response_error()}; }

// The code ends up between the brackets of the error text, so a bracket, space, digit or small
// letter is refused: BAD_STATE passes, Bad and E2 do not.
bool valid_engine_code(const std::string& code) {
  if (code.size() > MAX_ENGINE_CODE_BYTES) return false;
  for (unsigned char c : code)
    if (!((c >= 'A' && c <= 'Z') || c == '_')) return false;
  return true;
}

EngineMessage parse_reply(nlohmann::json& message) {
  const auto& id = member(message, "id");
  if (!id.is_number_unsigned()) return incompatible();
  const auto value = id.get<std::uint64_t>();
  if (value < 1 || value > MAX_REPLY_ID) return incompatible();
  const auto& ok = member(message, "ok");
  if (!ok.is_boolean()) return incompatible();
  if (ok.get<bool>()) {
    // Looked up with find so that an explicit null counts as data; only an absent key is refused.
    auto data = message.find("data");
    if (data == message.end()) return incompatible();
    return EngineReply{value, std::move(*data)};
  }
  const auto& error = member(message, "error");
  if (!error.is_string() || error.get_ref<const std::string&>().size() > MAX_REPLY_ERROR_BYTES)
    return incompatible();
  // Kept when the reply gives no string code. A string code that breaks the rules makes the whole
  // reply incompatible instead of falling back to this one.
  std::string code(code::engine_rejected);
  if (const auto& given = member(message, "code"); given.is_string()) {
    if (!valid_engine_code(given.get_ref<const std::string&>())) return incompatible();
    code = given.get<std::string>();
  }
  return EngineReply{value, std::unexpected(format_ipc_error(code, error.get_ref<const std::string&>()))};
}

bool valid_event(std::string_view kind, const nlohmann::json& message) {
  if (kind == "ready") return true;
  if (kind == "logs") {
    const auto& entries = member(message, "entries");
    return entries.is_array() && entries.size() <= MAX_LOG_ENTRIES && valid_log_entries(entries);
  }
  if (kind == "metrics") return valid_counts(member(message, "data"));
  if (kind == "snapshot") return valid_snapshot(member(message, "data"));
  if (kind == "tts_chat") {
    const auto& data = member(message, "data");
    return member(data, "text").is_string() && member(data, "username").is_string();
  }
  if (kind == "engine_diagnostic") {
    const auto& code = member(message, "code");
    return code.is_string() && code.get_ref<const std::string&>() == code::too_large &&
           member(message, "error").is_string();
  }
  return false;
}

// Keep in step with valid_event: a kind added only there is refused before its check runs, and one
// added only here ends at its final false.
bool is_known_kind(std::string_view kind) {
  for (auto k : {"reply", "ready", "logs", "metrics", "snapshot", "tts_chat", "engine_diagnostic"})
    if (kind == k) return true;
  return false;
}

}  // namespace

EngineMessage parse_engine_message(std::string_view frame) {
  auto parsed = parse_json_limited(frame);
  if (!parsed) return EngineFatal{format_ipc_error(code::invalid_response, text::response_unreadable)};
  auto& message = *parsed;
  const auto& protocol = member(message, "protocol");
  // The type test comes first because get throws on a value that is not a number.
  if (!protocol.is_number_unsigned() || protocol.get<std::uint64_t>() != 1)
    return EngineFatal{format_ipc_error(code::version, text::version_mismatch)};
  const auto& kind = member(message, "kind");
  if (!kind.is_string() || !is_known_kind(kind.get_ref<const std::string&>())) return incompatible();
  if (kind.get_ref<const std::string&>() == "reply") return parse_reply(message);
  if (!valid_event(kind.get_ref<const std::string&>(), message)) return incompatible();
  return EngineEvent{std::move(*parsed)};
}

}  // namespace brindle::ipc
