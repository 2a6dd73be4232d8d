#pragma once
// The engine's side of the points server's HTTP API
// (programs/points-server/API.md): one JSON request per call over libcurl,
// with the streamer's key. The key file lives in the engine's folder.
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "json_util.h"

namespace vey::viewers {

// The file in the config folder that holds the per-streamer keys of the
// points server: {"keys": {"<streamer>": "<key>"}, "ca_file": "<PEM>"?}.
inline constexpr const char* kKeyFile = "points-api.json";

struct ApiKeys {
  std::map<std::string, std::string> keys;
  std::string ca_file;  // extra certificate to trust (a server with its own certificate)
};

ApiKeys load_api_keys(const std::filesystem::path& config_dir);

// Sets one streamer's key in the key file, keeping everything else in it.
// The file is written whole, readable by its owner only.
bool save_api_key(const std::filesystem::path& config_dir, const std::string& streamer, const std::string& key);

struct ApiTarget {
  std::string base_url;  // the settings' "api_url", without a trailing "/"
  std::string key;
  std::string ca_file;
};

struct ApiResponse {
  // 0: no answer at all (the connection failed or broke, or timed out):
  // the server may or may not have acted on the request.
  long status = 0;
  json body;  // discarded when not JSON
};

// Sends one request: `body` is sent as JSON when present. Never throws.
ApiResponse api_call(const ApiTarget& target, const std::string& method, const std::string& path,
                     const std::optional<json>& body = std::nullopt,
                     std::chrono::seconds time_limit = std::chrono::seconds(60));

}  // namespace vey::viewers
