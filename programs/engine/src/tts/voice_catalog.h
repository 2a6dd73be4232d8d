#pragma once
// The voice host's catalogue: "catalog.json" under the host's base address,
// {"voices": [{"id", "name", "language", "url", "size", "sha256",
// "speakers", "license", "modelCard", "source"}]}. Read as untrusted data:
// an entry that breaks a rule is left out, the others stay usable.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json_util.h"

namespace vey::tts {

inline constexpr std::uint64_t kMaxPackBytes = 256ull << 20;
inline constexpr std::size_t kMaxCatalogBytes = 4u << 20;
inline constexpr std::size_t kMaxCatalogVoices = 500;

struct CatalogEntry {
  std::string id;
  std::string name;
  std::string language;
  std::string url;     // as written; resolved against the host when downloading
  std::uint64_t size = 0;
  std::string sha256;  // 64 lower-case hexadecimal digits
  std::uint64_t speakers = 1;
  std::string license;
  std::string model_card;
  std::string source;
  bool operator==(const CatalogEntry&) const = default;
};

// Ids name folders in the voices folder: a letter or digit first, then
// letters, digits, "_", "." and "-", 64 at most.
bool valid_voice_id(std::string_view id);

std::optional<CatalogEntry> parse_catalog_entry(const json& value);
json catalog_entry_json(const CatalogEntry& entry);  // the form parse_catalog_entry reads

// nullopt when the text is not JSON or has no "voices" list.
std::optional<std::vector<CatalogEntry>> parse_catalog(std::string_view text);

struct VoiceHost {
  std::string base;         // ends with "/"
  std::string origin;       // scheme://host[:port]
  bool plain_http = false;  // http on a loopback address
};

// An https address, or http on this computer only (a test host).
std::optional<VoiceHost> parse_voice_host(std::string_view url);
std::string catalog_url(const VoiceHost& host);

// A pack address: relative to the host's base, or absolute. Plain http is
// only followed to the host itself.
std::optional<std::string> resolve_pack_url(const VoiceHost& host, std::string_view url);

}  // namespace vey::tts
