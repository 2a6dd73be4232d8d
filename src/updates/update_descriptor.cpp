/*
 * Converts a descriptor to JSON and back, so that a release found by one command can be used by a
 * later one. The timeout travels as whole seconds: 300 s is stored as 300. Reading is strict on
 * what a download needs and lenient on the notes.
 */
#include "updates/update_descriptor.h"

namespace brindle::updates {

nlohmann::json to_json(const UpdateDescriptor& d) {
  return {{"version", d.version},
          {"notes", d.notes ? nlohmann::json(*d.notes) : nlohmann::json(nullptr)},
          {"url", d.url},
          {"signature", d.signature},
          {"timeout", d.timeout.count()}};
}

std::optional<UpdateDescriptor> descriptor_from_json(const nlohmann::json& j) {
  if (!j.is_object()) return std::nullopt;
  auto text = [&](const char* key) -> const nlohmann::json* {
    auto it = j.find(key);
    // Points into `j` rather than copying, so it is valid only while `j` lives.
    return it != j.end() && it->is_string() ? &*it : nullptr;
  };
  auto version = text("version"), url = text("url"), signature = text("signature");
  auto timeout = j.find("timeout");
  if (!version || !url || !signature || timeout == j.end() || !timeout->is_number_integer() ||
      timeout->get<std::int64_t>() < 0)
    return std::nullopt;
  UpdateDescriptor d;
  d.version = version->get<std::string>();
  // Notes that are null, absent or not a string stay nullopt without refusing the release.
  if (auto notes = text("notes")) d.notes = notes->get<std::string>();
  d.url = url->get<std::string>();
  d.signature = signature->get<std::string>();
  d.timeout = std::chrono::seconds(timeout->get<std::int64_t>());
  return d;
}

}  // namespace brindle::updates
