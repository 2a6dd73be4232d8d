/*
 * Checks what a voice host publishes before the rest of the engine uses it. parse_voice_host
 * reduces the configured address to an origin and a base folder, catalog_url points into that
 * folder, parse_catalog turns the downloaded text into entries, and resolve_pack_url turns an
 * entry's address into an absolute one. Entries keep their address as received, so it must go
 * through resolve_pack_url before a download.
 */
#include "tts/voice_catalog.h"

#include <algorithm>
#include <regex>
#include <set>

#include "protocol.h"
#include "urls.h"

namespace vey::tts {

namespace {

// Limits are in bytes, not characters. A text outside them is refused, never shortened, unlike in
// free_text.
std::optional<std::string> text_member(const json& object, const char* key, std::size_t min_bytes,
                                       std::size_t max_bytes) {
  const json* value = member(object, key);
  if (!value || !value->is_string()) return std::nullopt;
  const auto& text = value->get_ref<const std::string&>();
  if (text.size() < min_bytes || text.size() > max_bytes) return std::nullopt;
  return text;
}

// Optional free texts are shown as received, cut to a sane length.
std::string free_text(const json& object, const char* key, std::size_t max_bytes) {
  const json* value = member(object, key);
  if (!value || !value->is_string()) return {};
  return truncate_utf8(value->get_ref<const std::string&>(), max_bytes);
}

bool has_unsafe_char(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    // Compared as unsigned because a plain char may be negative for bytes from 0x80 up. Spaces and
    // control characters fall under the first test.
    return u <= 0x20 || u == 0x7f || c == '\\' || c == '#' || u >= 0x80;
  });
}

}  // namespace

bool valid_voice_id(std::string_view id) {
  // The first character must be a letter or digit, so "..", ".x" and "-x" fail, and no slash is
  // accepted anywhere.
  static const std::regex kId("[A-Za-z0-9][A-Za-z0-9_.-]{0,63}");
  return std::regex_match(id.begin(), id.end(), kId);
}

std::optional<CatalogEntry> parse_catalog_entry(const json& value) {
  // Accepts "fr" or "en-US"; "EN" fails because the primary part must be lower case.
  static const std::regex kLanguage("[a-z]{2,3}(-[A-Za-z0-9]{2,8}){0,4}");
  static const std::regex kDigest("[0-9a-fA-F]{64}");
  if (!value.is_object()) return std::nullopt;
  CatalogEntry entry;
  const auto id = text_member(value, "id", 1, 64);
  const auto name = text_member(value, "name", 1, 200);
  const auto language = text_member(value, "language", 2, 40);
  const auto url = text_member(value, "url", 1, kMaxUrlBytes);
  const auto sha256 = text_member(value, "sha256", 64, 64);
  const json* size = member(value, "size");
  if (!id || !valid_voice_id(*id) || !name || !language || !std::regex_match(*language, kLanguage) || !url ||
      !sha256 || !std::regex_match(*sha256, kDigest) || !size) {
    return std::nullopt;
  }
  const auto bytes = as_unsigned(*size);
  if (!bytes || *bytes == 0 || *bytes > kMaxPackBytes) return std::nullopt;
  entry.id = *id;
  entry.name = *name;
  entry.language = *language;
  entry.url = *url;
  entry.size = *bytes;
  entry.sha256 = *sha256;
  // Upper-case digests are accepted but stored in lower case, so equal digests compare equal as
  // strings.
  std::transform(entry.sha256.begin(), entry.sha256.end(), entry.sha256.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // Leaving speakers out keeps the default, but a present value outside 1 to 32 rejects the whole
  // entry.
  if (const json* speakers = member(value, "speakers")) {
    const auto count = as_unsigned(*speakers);
    if (!count || *count < 1 || *count > 32) return std::nullopt;
    entry.speakers = *count;
  }
  // These three never reject an entry: missing or non-text values become empty and long ones are
  // cut.
  entry.license = free_text(value, "license", 200);
  entry.model_card = free_text(value, "modelCard", 20'000);
  entry.source = free_text(value, "source", 2'000);
  return entry;
}

// Writes the key names that parse_catalog_entry reads, modelCard included, so both must change
// together.
json catalog_entry_json(const CatalogEntry& entry) {
  return json{{"id", entry.id},           {"name", entry.name},       {"language", entry.language},
              {"url", entry.url},         {"size", entry.size},       {"sha256", entry.sha256},
              {"speakers", entry.speakers}, {"license", entry.license}, {"modelCard", entry.model_card},
              {"source", entry.source}};
}

// Returns nullopt when the document itself is unusable, but an empty list when it is well formed
// and no entry passes.
std::optional<std::vector<CatalogEntry>> parse_catalog(std::string_view text) {
  if (text.size() > kMaxCatalogBytes) return std::nullopt;
  const auto parsed = parse_json(text, 16);
  if (!parsed) return std::nullopt;
  const json* voices = member(*parsed, "voices");
  if (!voices || !voices->is_array()) return std::nullopt;
  std::vector<CatalogEntry> out;
  std::set<std::string> seen;
  for (const json& item : *voices) {
    if (out.size() >= kMaxCatalogVoices) break;
    auto entry = parse_catalog_entry(item);
    // Bad entries are skipped without losing the others. The id is recorded only for a valid
    // entry, so a broken one does not block a later good one; among valid duplicates the first
    // wins.
    if (entry && seen.insert(entry->id).second) out.push_back(std::move(*entry));
  }
  return out;
}

std::optional<VoiceHost> parse_voice_host(std::string_view url) {
  const auto parts = parse_url(url);
  // A query is refused because relative pack paths and the catalogue name are appended directly to
  // the base.
  if (!parts || has_unsafe_char(url) || parts->target.find('?') != std::string::npos) return std::nullopt;
  VoiceHost host;
  if (parts->scheme == "http" && is_loopback_host(parts->host)) {
    host.plain_http = true;
  } else if (parts->scheme != "https") {
    return std::nullopt;
  }
  UrlParts origin = *parts;
  origin.target = "/";
  host.origin = format_url(origin);
  // origin ends without a slash and base with one, so resolve_pack_url can join by plain
  // concatenation. A host path of "/voices" gives a base ending in "/voices/".
  if (host.origin.ends_with('/')) host.origin.pop_back();
  host.base = format_url(*parts);
  if (host.base.back() != '/') host.base.push_back('/');
  return host;
}

std::string catalog_url(const VoiceHost& host) { return host.base + "catalog.json"; }

std::optional<std::string> resolve_pack_url(const VoiceHost& host, std::string_view url) {
  if (url.empty() || has_unsafe_char(url)) return std::nullopt;
  std::string absolute;
  // With a base path of "/voices/", "a.zip" resolves to "/voices/a.zip" while "/a.zip" starts from
  // the root. A leading "//" would name another host without a scheme and is refused.
  if (url.find("://") != std::string_view::npos) {
    absolute = std::string(url);
  } else if (url.starts_with("//")) {
    return std::nullopt;
  } else if (url.starts_with("/")) {
    absolute = host.origin + std::string(url);
  } else {
    absolute = host.base + std::string(url);
  }
  const auto parts = parse_url(absolute);
  if (!parts) return std::nullopt;
  // An https pack may live on a different host than the catalogue.
  if (parts->scheme == "https") return format_url(*parts);
  // Plain http: only back to the (loopback) host the catalogue came from.
  UrlParts origin = *parts;
  origin.target = "/";
  // Built by the same steps as host.origin in parse_voice_host; the string comparison below
  // depends on both staying identical.
  std::string written = format_url(origin);
  if (written.ends_with('/')) written.pop_back();
  if (host.plain_http && parts->scheme == "http" && written == host.origin) return format_url(*parts);
  return std::nullopt;
}

}  // namespace vey::tts
