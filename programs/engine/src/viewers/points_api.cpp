/*
 * Reads and edits the key file of the points server and carries out single JSON requests to it.
 * Nothing is cached here: each load or save reads the file again, so a changed key counts from the
 * next load.
 */
#include "viewers/points_api.h"

#include "atomic_file.h"
#include "https_client.h"

namespace vey::viewers {


ApiKeys load_api_keys(const std::filesystem::path& config_dir) {
  ApiKeys out;
  const auto loaded = load_json_file(config_dir / kKeyFile, 1u << 20);
  if (!loaded.value || !loaded.value->is_object()) return out;
  if (const json* keys = member(*loaded.value, "keys"); keys && keys->is_object()) {
    for (const auto& [streamer, key] : keys->items()) {
      // Empty and non-string keys are left out, so a lookup by streamer finds either a usable text
      // or no entry.
      if (key.is_string() && !key.get_ref<const std::string&>().empty()) out.keys[streamer] = key.get<std::string>();
    }
  }
  if (const json* ca = member(*loaded.value, "ca_file"); ca && ca->is_string()) out.ca_file = ca->get<std::string>();
  return out;
}

bool save_api_key(const std::filesystem::path& config_dir, const std::string& streamer, const std::string& key) {
  const auto loaded = load_json_file(config_dir / kKeyFile, 1u << 20);
  json file = loaded.value && loaded.value->is_object() ? *loaded.value : json::object();
  if (!file.contains("keys") || !file["keys"].is_object()) file["keys"] = json::object();
  file["keys"][streamer] = key;
  return write_file_atomic(config_dir / kKeyFile, dump_json(file) + "\n").has_value();
}

ApiResponse api_call(const ApiTarget& target, const std::string& method, const std::string& path,
                     const std::optional<json>& body, std::chrono::seconds time_limit) {
  const std::string payload = body ? dump_json(*body) : std::string();
  HttpsRequest request;
  request.method = method;
  request.path = path;
  request.body = payload;
  request.has_body = body.has_value();
  request.time_limit = time_limit;
  HttpsClient client;
  const HttpsResponse answer = client.call(HttpsTarget{target.base_url, target.key, target.ca_file}, request);
  ApiResponse out;
  out.status = answer.status;
  // Parsing without exceptions turns a body that is not JSON, such as an HTML error page, into a
  // discarded value instead of a throw. With status 0 the body stays null.
  if (answer.status != 0) out.body = json::parse(answer.body, nullptr, false);
  return out;
}

}  // namespace vey::viewers
