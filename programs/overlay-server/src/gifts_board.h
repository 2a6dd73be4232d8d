#pragma once
// The interactions overlay ("gifts"): one picture per project of a streamer,
// composed and rendered by the studio, shown at "/overlays/gifts/overlay".
//
// Each project has its own protected link: the page token opens that one
// project, so a streamer may publish several compositions, each in its own
// browser source. A new link for a project revokes the older ones.
//
// Every upload names the revision it was made from. The server keeps the
// project's revision and takes an upload only when it was made from the
// current one; it then becomes revision + 1. Two studios (or two windows)
// that publish from the same revision: the first wins, the second is told
// of the conflict instead of silently replacing the first.
//
//   <data>/streamers/@<streamer>/gifts/board.json             revisions, SHA-256 of each link token
//   <data>/streamers/@<streamer>/gifts/<project>-<rev>.png    the newest picture of a project
//
// A project is named by 32 lower-case hex digits (the studio's digest of its
// own project id), so no name from outside ever becomes part of a path.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "credentials.h"
#include "secrets.h"
#include "store.h"

namespace overlay_server {

inline constexpr std::string_view kGiftsId = "gifts";

struct GiftsLimits {
  // The studio refuses to send more; anything bigger is not one of its pictures.
  std::size_t max_picture_bytes = 20 * 1024 * 1024;
  std::uint32_t min_side = 320;
  std::uint32_t max_side = 1800;
  std::size_t max_projects = 200;          // per streamer
  std::size_t max_revoked_links = 256;     // per streamer, kept to answer 403
};

// The dimensions of a PNG when `png` is one whole PNG file: the signature, an
// IHDR chunk first and an IEND chunk last (a cut-off upload has none).
struct PngSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
std::optional<PngSize> png_size(std::string_view png);

struct GiftsPicture {
  std::filesystem::path path;
  std::string etag;
};

struct GiftsPublished {
  std::uint64_t revision = 0;
  std::string sha256;
  std::string published_at;
};

struct GiftsConflict {
  std::uint64_t revision = 0;  // the project's current revision
};

// An upload refused as such (not a PNG of the allowed size): the text says why.
struct GiftsRefusal {
  std::string text;
};

using GiftsUpload = std::variant<GiftsPublished, GiftsConflict, GiftsRefusal>;

struct GiftsAccess {
  Access access = Access::unknown;
  std::string project;  // when granted
};

class GiftsBoard {
 public:
  explicit GiftsBoard(std::filesystem::path data_dir, GiftsLimits limits = {});

  const GiftsLimits& limits() const { return limits_; }

  // A fresh page token for the project; the project's older tokens stop
  // working. Errors are texts for the operator (a write that failed).
  std::expected<std::string, std::string> issue_link(std::string_view streamer, std::string_view project);
  // Revokes every token of the project; answers how many were valid.
  std::expected<std::size_t, std::string> revoke_links(std::string_view streamer, std::string_view project);

  GiftsUpload publish(std::string_view streamer, std::string_view project, std::uint64_t base_revision,
                      std::string_view png);

  // What a page token opens.
  GiftsAccess check(const Credentials& credentials) const;
  // The project's newest picture, when one was published.
  std::optional<GiftsPicture> picture(std::string_view streamer, std::string_view project) const;

 private:
  struct Link {
    Digest digest{};
    std::string project;
    bool revoked = false;
  };
  struct Project {
    std::uint64_t revision = 0;
    std::string sha256;
    std::string published_at;
  };
  struct Streamer {
    std::map<std::string, Project, std::less<>> projects;
    std::vector<Link> links;
  };

  // Under the lock; loads the streamer's board from disk once. Without
  // `create`, nothing when the streamer has no board.
  Streamer* state_for(std::string_view streamer, bool create) const;
  static void read_board(const nlohmann::json& projects, const nlohmann::json& links, Streamer& state);
  std::filesystem::path dir_of(std::string_view streamer) const;
  std::filesystem::path picture_path(std::string_view streamer, std::string_view project, std::uint64_t revision) const;
  std::expected<void, std::string> save(std::string_view streamer, const Streamer& state) const;
  bool room_for(const Streamer& state, std::string_view project) const;

  std::filesystem::path data_dir_;
  GiftsLimits limits_;
  mutable std::mutex mutex_;
  mutable std::map<std::string, Streamer, std::less<>> streamers_;
};

}  // namespace overlay_server
