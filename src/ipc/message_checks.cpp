/*
 * Decides whether messages have the shape their readers expect. valid_reply_data picks a check by
 * operation name, and valid_snapshot joins the settings, state, count and sign-in checks with a
 * few tests of its own. Members are read through member(), which answers with a shared null when
 * something is missing, so lookups can be chained and an absent required member simply fails its
 * type test. Checking stops at the first mismatch and changes nothing.
 */
#include "ipc/message_checks.h"

#include <array>
#include <span>

namespace brindle::ipc {

namespace {

// member() hands out references to this object, so it has to live as long as the program and stay
// null.
const nlohmann::json kNull;

bool is_text(const nlohmann::json& v) { return v.is_string(); }
bool is_bool(const nlohmann::json& v) { return v.is_boolean(); }

// The match is exact and case-sensitive. The type is tested first because get_ref throws on a
// value that is not a string.
bool text_in(const nlohmann::json& v, std::span<const std::string_view> allowed) {
  if (!v.is_string()) return false;
  const auto& s = v.get_ref<const std::string&>();
  for (auto a : allowed)
    if (s == a) return true;
  return false;
}

constexpr std::array<std::string_view, 6> kComponentStatuses{"idle",     "error",     "waiting",
                                                             "disabled", "connected", "connecting"};
constexpr std::array<std::string_view, 7> kAuthStatuses{"signed_out", "connecting", "connected",  "error",
                                                        "expired",    "unverified", "unavailable"};

// A missing member and an explicit null pass alike, since member() gives null for both.
bool absent_null_or_text(const nlohmann::json& object, std::string_view key) {
  const auto& v = member(object, key);
  return v.is_null() || v.is_string();
}

}  // namespace

bool is_non_negative_integer(const nlohmann::json& value) {
  // The reader keeps non-negative literals as unsigned; values built in the
  // program (and "-0") may be signed. Fractions and exponents are floats.
  if (value.is_number_unsigned()) return true;
  // Unsigned values have already returned, so the read as int64_t cannot wrap. A 1.0 is a float
  // and fails; a signed 0 passes.
  return value.is_number_integer() && value.get<std::int64_t>() >= 0;
}

// The reference points into object or at kNull, so object must stay alive and unchanged while the
// result is used.
const nlohmann::json& member(const nlohmann::json& object, std::string_view key) {
  if (!object.is_object()) return kNull;
  auto it = object.find(key);
  return it == object.end() ? kNull : *it;
}

// An empty array passes; one bad entry refuses the whole list.
bool valid_log_entries(const nlohmann::json& entries) {
  if (!entries.is_array()) return false;
  for (const auto& entry : entries) {
    if (!entry.is_object()) return false;
    if (!is_non_negative_integer(member(entry, "id")) || !is_text(member(entry, "time")) ||
        !is_text(member(entry, "text")))
      return false;
  }
  return true;
}

// A counter that is missing or null fails: zero has to be written out.
bool valid_counts(const nlohmann::json& metrics) {
  for (auto key : {"events", "likes", "comments", "gifts", "follows", "joins", "shares"})
    if (!is_non_negative_integer(member(metrics, key))) return false;
  return true;
}

bool valid_settings(const nlohmann::json& settings) {
  for (auto key : {"username", "ws_url", "api_url", "node_bin"})
    if (!is_text(member(settings, key))) return false;
  for (auto key : {"use_api", "start_node", "auto_connect"})
    if (!is_bool(member(settings, key))) return false;
  return true;
}

// Takes the whole snapshot, whereas valid_settings and valid_counts are given just their own part.
// Without "states", the lookup of "tiktok" also yields null and the object test fails.
bool valid_component_states(const nlohmann::json& snapshot) {
  const auto& states = member(snapshot, "states");
  for (auto name : {"tiktok", "websocket", "api"}) {
    const auto& state = member(states, name);
    if (!state.is_object()) return false;
    if (!is_text(member(state, "text")) || !text_in(member(state, "status"), kComponentStatuses)) return false;
  }
  return true;
}

bool valid_auth_state(const nlohmann::json& auth) {
  if (!auth.is_object()) return false;
  if (!is_text(member(auth, "message"))) return false;
  if (!text_in(member(auth, "status"), kAuthStatuses)) return false;
  if (!absent_null_or_text(auth, "api_url")) return false;
  const auto& account = member(auth, "account");
  // Having no account, whether missing or null, is valid. Once there is one, display_name is
  // required while username may be absent or null.
  if (account.is_null()) return true;
  if (!account.is_object()) return false;
  return absent_null_or_text(account, "username") && is_text(member(account, "display_name"));
}

bool valid_snapshot(const nlohmann::json& snapshot) {
  if (!is_non_negative_integer(member(snapshot, "generation"))) return false;
  if (!is_bool(member(snapshot, "busy"))) return false;
  if (!is_bool(member(snapshot, "session_active"))) return false;
  if (!valid_settings(member(snapshot, "settings"))) return false;
  if (!valid_component_states(snapshot)) return false;
  if (!valid_counts(member(snapshot, "metrics"))) return false;
  // Only the outer shape is tested: rows and profiles must be arrays, but their elements are not
  // looked at, so code that reads them cannot rely on more.
  const auto& interactions = member(snapshot, "interactions");
  if (!member(interactions, "rows").is_array() || !member(interactions, "profiles").is_array() ||
      !is_text(member(interactions, "selected")))
    return false;
  if (!valid_auth_state(member(snapshot, "auth"))) return false;
  const auto& auto_connect = member(snapshot, "auto_connect");
  return is_text(member(auto_connect, "status")) && is_text(member(auto_connect, "text")) &&
         is_bool(member(auto_connect, "paused"));
}

// A new operation whose data must have a certain shape needs its own line here, or anything is
// accepted for it.
bool valid_reply_data(std::string_view operation, const nlohmann::json& data) {
  if (operation == "set_settings") return valid_settings(data);
  if (operation == "clear_logs") return is_non_negative_integer(member(data, "watermark"));
  if (operation == "snapshot") return valid_snapshot(data);
  if (operation == "tts_chat") return is_bool(member(data, "enabled"));
  return true;
}

}  // namespace brindle::ipc
