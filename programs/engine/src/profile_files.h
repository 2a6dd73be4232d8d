#pragma once
// Interaction profile files: our own JSON export (one profile, its sounds
// copied beside it), the game profile file with its complement file, and the
// TikFinity ".tfc" export whose event bindings become webhook rows.
//
// Everything read here comes from a file the user picked: the size is
// checked before reading, the JSON is parsed with a depth limit, every row
// goes through the same rules as a save, and nothing of the current profiles
// changes until the whole file has been accepted.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "interactions.h"
#include "json_util.h"

namespace vey {

inline constexpr std::size_t kMaxProfileFileBytes = 16u << 20;
inline constexpr std::size_t kMaxProfileFileDepth = 64;

inline constexpr const char* kProfileFormat = "brindle.interactions";
inline constexpr const char* kGameFormat = "brindle.game-profile";
inline constexpr const char* kComplementFormat = "brindle.game-complement";

// A game profile as read from its files: the game and the complete rows
// (native rows with the complement's settings, then its custom rows), already
// checked against the game.
struct GameFile {
  GameInfo game;
  json rows = json::array();
  std::string suggested_name;
};

// A custom or webhook profile ready to be added (its name is the file's, not
// yet made unique), or a game profile that waits for the user's choice.
using ProfileFile = std::variant<InteractionProfile, GameFile>;

// Reads a profile file. Sounds are copied into `sound_store` (created when
// needed) so that the profile keeps them, but only audio files that lie in
// the file's own folder, reached without any link; the others are dropped.
// `notes` receives what the streamer should know of the import (sounds
// dropped, webhooks switched off).
std::expected<ProfileFile, std::string> read_profile_file(const std::filesystem::path& path,
                                                          const std::filesystem::path& sound_store,
                                                          std::vector<std::string>* notes = nullptr);

// True when `head` (the first bytes of a file) starts like a WAV, MP3 or OGG file.
bool audio_header(std::string_view head);

// Writes `profile` to `path` (and, for a game profile, its complement file
// beside it), copying its sounds into a folder beside the file: only files
// that are audio by their content; a row's other sound is left out. Answers
// {"path", "sounds": number copied, "complement" (game profiles)}.
std::expected<json, std::string> export_profile_file(const InteractionProfile& profile,
                                                     const std::filesystem::path& path);

// "name", or "name (2)", "name (3)"… the first one not taken, within the
// length a profile name may have.
std::string free_profile_name(std::string_view wanted, const Interactions& model);

// The checks on a path the shell hands over: a non-empty absolute path.
std::expected<std::filesystem::path, std::string> path_from_request(const json& data);

}  // namespace vey
