/*
 * Checks and normalises settings that arrive as JSON, and writes them back out as JSON. Each rule
 * returns either the cleaned value or an INVALID_SETTINGS refusal. A patch works on a copy that is
 * returned only when its recognised members all pass, while loading a file sends its members
 * through that same patch function one at a time. The sign-in host, client key and game link port
 * are read by the file loader alone, so a patch naming them leaves them as they were.
 */
#include "settings.h"

#include "texts.h"
#include "urls.h"

namespace vey {

namespace {

constexpr std::size_t kMaxUsernameBytes = 64;
constexpr std::size_t kMaxNodeBinBytes = 1'024;
constexpr std::size_t kMaxClientKeyBytes = 256;

Refusal invalid(std::string_view text) { return {"INVALID_SETTINGS", std::string(text)}; }

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Bytes are read as unsigned so that UTF-8 bytes from 0x80 up are not taken for negative values
// below 0x20.
bool has_control(std::string_view text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

// Checks only the text, and refuses an empty one. Whether the program exists is found out later,
// when relay_command looks it up.
std::expected<std::string, Refusal> normalise_node_bin(const json& value) {
  if (!value.is_string()) return std::unexpected(invalid(texts::kErrNodeBin));
  const std::string_view text = trim(value.get_ref<const std::string&>());
  if (text.empty() || text.size() > kMaxNodeBinBytes || has_control(text)) {
    return std::unexpected(invalid(texts::kErrNodeBin));
  }
  return std::string(text);
}

std::expected<bool, Refusal> read_switch(const json& value, std::string_view name) {
  if (!value.is_boolean()) return std::unexpected(invalid(texts::fill(texts::kErrSwitch, {name})));
  return value.get<bool>();
}

bool valid_sign_in_host(std::string_view host) {
  // The host must come back from the URL parser unchanged, with no port and a bare "/" as target.
  // Text such as "a.b/c" fails because the parsed host is shorter than what was given. The dot
  // requirement refuses single-label names such as "localhost".
  const auto url = parse_url(std::string("https://") + std::string(host));
  return url && url->host == host && !url->port_written && url->target == "/" && host.find('.') != std::string::npos;
}

bool valid_client_key(std::string_view key) {
  if (key.empty() || key.size() > kMaxClientKeyBytes) return false;
  for (char c : key) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
                    c == '.';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

std::expected<std::string, Refusal> normalise_username(const json& value) {
  if (!value.is_string()) return std::unexpected(invalid(texts::kErrUsername));
  std::string_view text = trim(value.get_ref<const std::string&>());
  // Only one "@" is dropped, so a second one fails the character check below. " @Some.Name "
  // becomes "some.name", while "@" alone gives an empty username, which is accepted.
  if (!text.empty() && text.front() == '@') text.remove_prefix(1);
  if (text.size() > kMaxUsernameBytes) return std::unexpected(invalid(texts::kErrUsername));
  std::string out;
  for (char c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
    if (!ok) return std::unexpected(invalid(texts::kErrUsername));
    out.push_back(c);
  }
  return out;
}

std::expected<std::string, Refusal> normalise_ws_url(const json& value) {
  if (!value.is_string()) return std::unexpected(invalid(texts::kErrWsUrl));
  const auto url = parse_url(trim(value.get_ref<const std::string&>()));
  if (!url || (url->scheme != "ws" && url->scheme != "wss")) return std::unexpected(invalid(texts::kErrWsUrl));
  // What gets stored is the parsed URL written out again, not the text as typed.
  return format_url(*url);
}

std::expected<std::string, Refusal> normalise_api_url(const json& value) {
  if (!value.is_string()) return std::unexpected(invalid(texts::kErrApiUrl));
  const std::string_view text = trim(value.get_ref<const std::string&>());
  if (text.empty()) return std::string();  // no points API
  const auto url = parse_url(text);
  // Plain http only towards this computer (a developer's local API).
  if (!url || !(url->scheme == "https" || (url->scheme == "http" && is_loopback_host(url->host)))) {
    return std::unexpected(invalid(texts::kErrApiUrl));
  }
  // Trailing slashes are stripped, but never into the scheme and its "://": for https the text
  // keeps at least 5 + 3 = 8 characters. A path ending in "/v1//" ends in "/v1".
  std::string out = format_url(*url);
  while (out.size() > url->scheme.size() + 3 && out.back() == '/') out.pop_back();
  return out;
}

json settings_json(const Settings& s) {
  return json{{"username", s.username}, {"ws_url", s.ws_url},         {"api_url", s.api_url},
              {"node_bin", s.node_bin}, {"use_api", s.use_api},       {"start_node", s.start_node},
              {"auto_connect", s.auto_connect}};
}

// Holds the client key as well, so this form is for the file; settings_json is the one for the
// pages.
json settings_file_json(const Settings& s) {
  json out = settings_json(s);
  out["sign_in_host"] = s.sign_in_host;
  out["client_key"] = s.client_key;
  out["game_link_port"] = s.game_link_port;
  return out;
}

Settings settings_from_file(const json& file) {
  Settings out;
  if (!file.is_object()) return out;
  // Each member on its own: one bad value must not cost the others.
  for (const auto& [key, value] : file.items()) {
    json single = json::object();
    single[key] = value;
    // Each accepted member becomes the base for the next, so good values add up and a refused one
    // leaves the result as it was. Names the patch does not know change nothing here.
    if (auto next = apply_settings_patch(out, single)) out = *next;
  }
  if (const json* host = member(file, "sign_in_host"); host && host->is_string() &&
                                                       valid_sign_in_host(host->get_ref<const std::string&>())) {
    out.sign_in_host = host->get<std::string>();
  }
  if (const json* key = member(file, "client_key"); key && key->is_string() &&
                                                    valid_client_key(key->get_ref<const std::string&>())) {
    out.client_key = key->get<std::string>();
  }
  // The range is checked before the narrowing cast, since 65536 would otherwise wrap to 0, which
  // is itself a valid setting. A stored 0 is kept: the first test asks whether a number was read,
  // not whether it is nonzero.
  if (const json* port = member(file, "game_link_port"); port && as_unsigned(*port) && *as_unsigned(*port) <= 65'535) {
    out.game_link_port = static_cast<std::uint16_t>(*as_unsigned(*port));
  }
  return out;
}

std::expected<Settings, Refusal> apply_settings_patch(const Settings& current, const json& patch) {
  if (!patch.is_object()) return std::unexpected(Refusal{"INVALID_DATA", std::string(texts::kErrInvalidData)});
  // Members missing from the patch keep their current value. An early return discards this copy
  // along with any members already accepted.
  Settings next = current;
  if (const json* v = member(patch, "username")) {
    auto r = normalise_username(*v);
    if (!r) return std::unexpected(r.error());
    next.username = *r;
  }
  if (const json* v = member(patch, "ws_url")) {
    auto r = normalise_ws_url(*v);
    if (!r) return std::unexpected(r.error());
    next.ws_url = *r;
  }
  if (const json* v = member(patch, "api_url")) {
    auto r = normalise_api_url(*v);
    if (!r) return std::unexpected(r.error());
    next.api_url = *r;
  }
  if (const json* v = member(patch, "node_bin")) {
    auto r = normalise_node_bin(*v);
    if (!r) return std::unexpected(r.error());
    next.node_bin = *r;
  }
  // Pairs a JSON name with a pointer to its field so one loop serves all the booleans. The name
  // also goes into the refusal text.
  struct Switch {
    const char* name;
    bool Settings::*field;
  };
  for (const Switch s : {Switch{"use_api", &Settings::use_api}, Switch{"start_node", &Settings::start_node},
                         Switch{"auto_connect", &Settings::auto_connect}}) {
    if (const json* v = member(patch, s.name)) {
      auto r = read_switch(*v, s.name);
      if (!r) return std::unexpected(r.error());
      next.*(s.field) = *r;
    }
  }
  return next;
}

}  // namespace vey
