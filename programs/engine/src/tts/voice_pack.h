#pragma once
// Voice packs: a plain ustar archive holding "voice.json" (which espeak-ng
// voice to use and its variants) and any data files beside it. Packs come
// from the network, so unpacking trusts nothing in them: only regular files
// and folders, every path inside the voice's own folder, bounded sizes.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "json_util.h"

namespace vey::tts {

inline constexpr const char* kManifestFile = "voice.json";
inline constexpr std::size_t kMaxPackEntries = 1'000;
inline constexpr std::uint64_t kMaxUnpackedBytes = 512ull << 20;

enum class PackError {
  Corrupt,   // not a complete ustar archive, or a feature we do not read
  Escape,    // a path outside the folder: absolute, "..", too deep
  Link,      // a symbolic or hard link, a device, a FIFO
  Manifest,  // no usable voice.json
  Write,     // our own folder could not be written
};

// Unpacks the archive into `folder`, which must exist and be empty. On
// failure the folder may hold part of the content: the caller owns it and
// removes it whole.
std::expected<void, PackError> unpack_pack(const std::filesystem::path& archive, const std::filesystem::path& folder);

struct VoiceVariant {
  std::string variant;  // espeak-ng variant name ("m3", "f2"…); empty for the voice's own
  int pitch = 50;       // 0–100, 50 normal
  int range = 50;       // 0–100, pitch range
  int rate = 175;       // words per minute at normal speed
};

struct VoiceManifest {
  std::string espeak_voice;  // e.g. "fr", "en-us"
  std::vector<VoiceVariant> variants;  // at least one
};

std::optional<VoiceManifest> parse_manifest(const json& value);
// Reads `<folder>/voice.json`.
std::optional<VoiceManifest> read_manifest(const std::filesystem::path& folder);

}  // namespace vey::tts
