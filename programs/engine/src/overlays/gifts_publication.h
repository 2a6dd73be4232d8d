#pragma once
// The interactions overlay's live publication ("dynamic_gifts"): for each
// project of the studio, a permanent protected link to
// "/overlays/gifts/overlay" and the newest PNG of its composition on the
// hosted overlay server.
//
// The studio sends the PNG in slices ("begin", "chunk"…, "publish"), each
// request far below the shell's size limit. Every upload starts from the
// project's revision as the studio last saw it; the hosted server takes it
// only when that is still its current revision. So when two windows (or two
// computers) publish the same project at once, one revision wins and the
// other is answered {"conflict": true}: never overwritten silently.
//
// All calls come with the engine's state lock held, so the operations of
// two windows are served one after the other.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "json_util.h"
#include "overlays/publisher.h"
#include "protocol.h"

namespace vey::overlays {

inline constexpr const char* kGiftsFile = "gifts-publication.json";
inline constexpr const char* kGiftsPicturesFolder = "gifts-pictures";

struct GiftsOptions {
  std::filesystem::path config_dir;
  bool persistent = true;
  std::string overlay_host;
  std::shared_ptr<Publisher> publisher;
  std::function<std::int64_t()> now_ms;  // for the uploads' age
  std::size_t max_png_bytes = 20 * 1024 * 1024;
  std::size_t max_chunk_bytes = 512 * 1024;
  std::size_t max_uploads = 4;  // under way at once; the oldest goes first
};

class GiftsPublication {
 public:
  explicit GiftsPublication(GiftsOptions options);

  // Reads the stored contexts; answers the names of unreadable files.
  std::vector<std::string> load();

  std::expected<json, Refusal> operation(const json& data);

  // A save that failed since the last successful one, for the engine's log.
  std::optional<std::string> take_save_failure();

 private:
  struct Context {
    std::uint64_t revision = 0;
    std::string token;  // the link's page token; empty: no link
    bool published = false;
    std::string sha256;
    std::string published_at;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::size_t bytes = 0;
  };
  struct Upload {
    std::string streamer;
    std::string project;
    std::uint64_t revision = 0;
    std::size_t next_index = 0;
    std::string png;
    std::int64_t started_ms = 0;
  };
  using Key = std::pair<std::string, std::string>;  // (streamer, project id)

  json context_json(const Key& key) const;
  std::expected<void, Refusal> store();
  std::expected<json, Refusal> link_action(const Key& key, const std::string& action);
  std::expected<json, Refusal> begin(const Key& key, const json& data);
  std::expected<json, Refusal> chunk(const Key& key, const json& data);
  std::expected<json, Refusal> publish(const Key& key, const json& data);
  std::expected<Upload*, Refusal> find_upload(const Key& key, const json& data);

  GiftsOptions options_;
  std::map<Key, Context> contexts_;
  std::map<std::string, Upload> uploads_;  // by upload id
  std::optional<std::string> save_failure_;
};

// The hosted server's name for a project: 32 hex digits of its id's
// SHA-256, so no project id (any text of the studio's) reaches a URL.
std::string gifts_project_key(const std::string& project_id);

// Strict base64 (RFC 4648 with padding); nothing on any other character.
std::optional<std::string> decode_base64(std::string_view text);

}  // namespace vey::overlays
