#include "viewers/points_api.h"

#include <curl/curl.h>

#include <mutex>

#include "atomic_file.h"

namespace vey::viewers {

namespace {

constexpr std::size_t kMaxResponseBytes = 8u << 20;

std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
  auto* out = static_cast<std::string*>(user);
  const std::size_t bytes = size * count;
  if (out->size() + bytes > kMaxResponseBytes) return 0;  // stops the transfer
  out->append(data, bytes);
  return bytes;
}

}  // namespace

ApiKeys load_api_keys(const std::filesystem::path& config_dir) {
  ApiKeys out;
  const auto loaded = load_json_file(config_dir / kKeyFile, 1u << 20);
  if (!loaded.value || !loaded.value->is_object()) return out;
  if (const json* keys = member(*loaded.value, "keys"); keys && keys->is_object()) {
    for (const auto& [streamer, key] : keys->items()) {
      if (key.is_string() && !key.get_ref<const std::string&>().empty()) out.keys[streamer] = key.get<std::string>();
    }
  }
  if (const json* ca = member(*loaded.value, "ca_file"); ca && ca->is_string()) out.ca_file = ca->get<std::string>();
  return out;
}

std::string query_escape(std::string_view text) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '_' || c == '.' || c == '~';
    if (plain) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kDigits[c >> 4]);
      out.push_back(kDigits[c & 15]);
    }
  }
  return out;
}

ApiResponse api_call(const ApiTarget& target, const std::string& method, const std::string& path,
                     const std::optional<json>& body, std::chrono::seconds time_limit) {
  static std::once_flag global;
  std::call_once(global, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  ApiResponse out;
  CURL* handle = curl_easy_init();
  if (!handle) return out;
  const std::string url = target.base_url + path;
  const std::string payload = body ? dump_json(*body) : std::string();
  std::string received;
  curl_slist* headers = nullptr;
  // The key only ever travels in this header; it is never logged.
  const std::string authorization = "Authorization: Bearer " + target.key;
  headers = curl_slist_append(headers, authorization.c_str());
  headers = curl_slist_append(headers, "Content-Type: application/json");
  headers = curl_slist_append(headers, "Accept: application/json");
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  // The settings allow plain HTTP only for a server on this computer.
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, method.c_str());
  if (body) {
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, payload.c_str());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE, static_cast<long>(payload.size()));
  }
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, 10L);
  curl_easy_setopt(handle, CURLOPT_TIMEOUT, static_cast<long>(time_limit.count()));
  if (!target.ca_file.empty()) curl_easy_setopt(handle, CURLOPT_CAINFO, target.ca_file.c_str());
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &received);
  if (curl_easy_perform(handle) == CURLE_OK) {
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &out.status);
    out.body = json::parse(received, nullptr, false);
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(handle);
  return out;
}

}  // namespace vey::viewers
