#pragma once
// One release as the feed announced it, kept between "check" and "install".
#include <chrono>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace brindle::updates {

struct UpdateDescriptor {
  std::string version;
  std::optional<std::string> notes;
  std::string url;        // the package address, as the URL parser serialises it
  std::string signature;  // the minisign signature file of the package
  std::chrono::seconds timeout{30};
};

nlohmann::json to_json(const UpdateDescriptor& d);
std::optional<UpdateDescriptor> descriptor_from_json(const nlohmann::json& j);

}  // namespace brindle::updates
