#pragma once
// Game profile imports waiting for the streamer's choice: a new profile, a
// merge with a custom profile, or the update of a profile of the same game,
// which is reviewed first. The import is held under an identity until it is
// committed or cancelled; a review is tied to the state of its target, so a
// profile that changed since it was reviewed is never replaced blindly.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "interactions.h"
#include "json_util.h"
#include "profile_files.h"

namespace vey {

inline constexpr std::size_t kMaxPendingImports = 8;
inline constexpr std::size_t kMaxReviewWarnings = 100;

struct UpdateReview {
  std::string id;
  std::string target;
  std::string target_state;  // the target profile as it was reviewed (JSON text)
  InteractionProfile result;
  std::filesystem::path backup_dir;
  json reply;  // the ProfileUpdateReview sent to the studio
};

struct PendingImport {
  std::string id;
  GameFile file;
  std::optional<UpdateReview> review;  // the latest one
};

class GameImports {
 public:
  // Holds a new import; the oldest is released beyond kMaxPendingImports.
  PendingImport& add(GameFile file);
  PendingImport* find(const std::string& id);
  void remove(const std::string& id);

 private:
  std::vector<PendingImport> pending_;
};

// What the import dialog shows ({"kind": "game", "importId", …}).
json import_preview_json(const PendingImport& pending, const Interactions& model);

// A profile of the game alone, named `name`.
InteractionProfile new_game_profile(const GameFile& file, std::string name);

// A new profile with the game's rows followed by the custom profile's rows.
std::expected<InteractionProfile, std::string> merged_game_profile(const GameFile& file, const InteractionProfile& custom,
                                                                   std::string name);

// The update of `target` to the file's game version: the streamer's custom
// actions, sounds, keys and overlay blocks stay; native settings that the new
// version no longer accepts are replaced and their actions switched off.
// `backup_dir` is where the replaced version will be kept. An update whose
// result a save would refuse (past a limit) is refused with that reason:
// what the review shows is exactly what the commit will do.
std::expected<UpdateReview, std::string> review_update(const InteractionProfile& target, const GameFile& file, std::filesystem::path backup_dir);

// True while `target` is still what the review looked at.
bool same_state(const UpdateReview& review, const InteractionProfile& target);

// Writes the replaced version into the review's backup folder.
bool write_update_backup(const UpdateReview& review, const InteractionProfile& target);

}  // namespace vey
