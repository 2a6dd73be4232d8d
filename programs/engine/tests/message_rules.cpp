/*
 * Judges a parsed engine line by its envelope first, then by its kind, and answers with the first
 * rule it breaks. check_engine_message tests protocol and kind, then hands metrics, snapshot and
 * logs payloads to the valid_ predicates. A reply does not name its operation, so the caller
 * passes that to check_reply_data, which reuses the same predicates on the data. Members are
 * mostly read through at, so absent data fails a type test instead of throwing. Nothing is kept
 * between calls.
 */
#include "message_rules.h"

#include <array>

namespace vey::test {

namespace {

// at answers by reference, so the null for an absent member has to outlive the call.
const json kMissing = nullptr;

// A missing member reads as null, a missing object as an object of missing members.
const json& at(const json& object, const char* key) {
  if (!object.is_object()) return kMissing;
  // find, because operator[] on a const json has no defined result for an absent key. The
  // reference returned below points into the caller's object and lives no longer than it.
  const auto it = object.find(key);
  return it == object.end() ? kMissing : *it;
}

// The parser stores an integer without a minus sign as unsigned: 0 and 7 pass, -1 and 7.0 fail. A
// json built in C++ from a signed int fails too, even when positive.
bool non_negative_integer(const json& v) { return v.is_number_unsigned(); }

bool one_of(const json& v, std::initializer_list<const char*> values) {
  if (!v.is_string()) return false;
  for (const char* value : values) {
    if (v == value) return true;
  }
  return false;
}

bool valid_log_entries(const json& entries) {
  // An empty array passes; one bad entry fails the whole batch.
  if (!entries.is_array()) return false;
  for (const json& entry : entries) {
    if (!entry.is_object() || !non_negative_integer(at(entry, "id")) || !at(entry, "time").is_string() ||
        !at(entry, "text").is_string()) {
      return false;
    }
  }
  return true;
}

bool valid_component_states(const json& snapshot) {
  for (const char* name : {"tiktok", "websocket", "api"}) {
    // Takes the whole snapshot and looks up states itself. Without states, at is called on the
    // shared null and the first component already fails.
    const json& state = at(at(snapshot, "states"), name);
    if (!state.is_object() || !at(state, "text").is_string() ||
        !one_of(at(state, "status"), {"idle", "error", "waiting", "disabled", "connected", "connecting"})) {
      return false;
    }
  }
  return true;
}

bool valid_auth_state(const json& auth) {
  if (!auth.is_object() || !at(auth, "message").is_string()) return false;
  if (!one_of(at(auth, "status"),
              {"signed_out", "connecting", "connected", "error", "expired", "unverified", "unavailable"})) {
    return false;
  }
  const json& api = at(auth, "api_url");
  // An absent api_url reads as null and passes; the same holds for account below, whatever the
  // status.
  if (!api.is_null() && !api.is_string()) return false;
  const json& account = at(auth, "account");
  if (account.is_null()) return true;
  if (!account.is_object()) return false;
  const json& username = at(account, "username");
  // username may be null or absent, display_name may not.
  return (username.is_null() || username.is_string()) && at(account, "display_name").is_string();
}

}  // namespace

bool valid_counts(const json& metrics) {
  if (!metrics.is_object()) return false;
  for (const char* key : {"events", "likes", "comments", "gifts", "follows", "joins", "shares"}) {
    if (!non_negative_integer(at(metrics, key))) return false;
  }
  return true;
}

// Presence and type only: an empty username passes.
bool valid_settings(const json& settings) {
  if (!settings.is_object()) return false;
  for (const char* key : {"username", "ws_url", "api_url", "node_bin"}) {
    if (!at(settings, key).is_string()) return false;
  }
  for (const char* key : {"use_api", "start_node", "auto_connect"}) {
    if (!at(settings, key).is_boolean()) return false;
  }
  return true;
}

bool valid_snapshot(const json& s) {
  // Binding these before any test is fine even when s is no object, as at then answers null. What
  // the rows and profiles hold is not looked at.
  const json& interactions = at(s, "interactions");
  const json& auto_connect = at(s, "auto_connect");
  return non_negative_integer(at(s, "generation")) && at(s, "busy").is_boolean() &&
         at(s, "session_active").is_boolean() && valid_settings(at(s, "settings")) && valid_component_states(s) &&
         valid_counts(at(s, "metrics")) && at(interactions, "rows").is_array() &&
         at(interactions, "profiles").is_array() && at(interactions, "selected").is_string() &&
         valid_auth_state(at(s, "auth")) && at(auto_connect, "status").is_string() &&
         at(auto_connect, "text").is_string() && at(auto_connect, "paused").is_boolean();
}

std::optional<std::string> check_engine_message(const json& m) {
  // contains comes before the const operator[], and the unsigned test rejects 1.0, which would
  // compare equal to 1.
  if (!m.is_object() || !m.contains("protocol") || !m["protocol"].is_number_unsigned() || m["protocol"] != 1) {
    return "protocol is not the integer 1";
  }
  const json& kind = at(m, "kind");
  if (!kind.is_string()) return "kind is not a text";
  if (kind == "reply") {
    const json& id = at(m, "id");
    if (!id.is_number_unsigned() || id.get<std::uint64_t>() < 1 || id.get<std::uint64_t>() > 9'007'199'254'740'991ULL) {
      return "reply id out of range";
    }
    const json& ok = at(m, "ok");
    if (!ok.is_boolean()) return "ok is not a boolean";
    // contains rather than at: data that is present but null is accepted, and at could not tell it
    // from missing data.
    if (ok.get<bool>()) return m.contains("data") ? std::nullopt : std::optional<std::string>("ok reply without data");
    const json& error = at(m, "error");
    // size counts bytes, so an accented letter in UTF-8 weighs two of the 4096.
    if (!error.is_string() || error.get_ref<const std::string&>().size() > 4096) return "bad error text";
    const json& code = at(m, "code");
    // The code is optional. INVALID_SETTINGS passes, while a digit or a lower-case letter fails.
    if (code.is_string()) {
      const std::string& text = code.get_ref<const std::string&>();
      if (text.size() > 64) return "code too long";
      for (char c : text) {
        if (!((c >= 'A' && c <= 'Z') || c == '_')) return "code outside A-Z and _";
      }
    }
    return std::nullopt;
  }
  if (kind == "ready") return std::nullopt;
  if (kind == "logs") {
    const json& entries = at(m, "entries");
    if (!entries.is_array() || entries.size() > 2500 || !valid_log_entries(entries)) return "bad logs event";
    return std::nullopt;
  }
  if (kind == "metrics") return valid_counts(at(m, "data")) ? std::nullopt : std::optional<std::string>("bad metrics");
  if (kind == "snapshot") return valid_snapshot(at(m, "data")) ? std::nullopt : std::optional<std::string>("bad snapshot");
  if (kind == "tts_chat") {
    const json& data = at(m, "data");
    return at(data, "text").is_string() && at(data, "username").is_string()
               ? std::nullopt
               : std::optional<std::string>("bad tts_chat");
  }
  if (kind == "engine_diagnostic") {
    return at(m, "code") == "IPC_TOO_LARGE" && at(m, "error").is_string()
               ? std::nullopt
               : std::optional<std::string>("bad engine_diagnostic");
  }
  // A kind the engine starts to send needs its own branch above, or its lines fail here.
  return "unknown kind";
}

std::optional<std::string> check_reply_data(std::string_view operation, const json& data) {
  if (operation == "set_settings" && !valid_settings(data)) return "not a settings object";
  if (operation == "clear_logs" && !non_negative_integer(at(data, "watermark"))) return "no watermark";
  if (operation == "snapshot" && !valid_snapshot(data)) return "not a snapshot";
  if (operation == "tts_chat" && !at(data, "enabled").is_boolean()) return "no enabled flag";
  // An operation not named above passes with whatever data it has.
  return std::nullopt;
}

}  // namespace vey::test
