#include "interactions.h"

#include <set>

#include "texts.h"

namespace vey {

Interactions default_interactions() {
  Interactions out;
  out.selected = std::string(texts::kDefaultProfileName);
  out.profiles.push_back({out.selected, json::array()});
  return out;
}

Interactions interactions_from_file(const json& file) {
  Interactions out;
  std::set<std::string> names;
  if (const json* profiles = member(file, "profiles"); profiles && profiles->is_array()) {
    for (const json& item : *profiles) {
      const json* name = member(item, "name");
      const json* rows = member(item, "rows");
      if (!name || !name->is_string() || name->get_ref<const std::string&>().empty()) continue;
      if (!names.insert(name->get<std::string>()).second) continue;
      out.profiles.push_back({name->get<std::string>(), rows && rows->is_array() ? *rows : json::array()});
    }
  }
  if (out.profiles.empty()) return default_interactions();
  const json* selected = member(file, "selected");
  out.selected = selected && selected->is_string() && names.contains(selected->get<std::string>())
                     ? selected->get<std::string>()
                     : out.profiles.front().name;
  if (const json* enabled = member(file, "enabled"); enabled && enabled->is_boolean()) out.enabled = enabled->get<bool>();
  if (const json* region = member(file, "region"); region && region->is_string()) out.region = region->get<std::string>();
  return out;
}

json interactions_file_json(const Interactions& model) {
  json profiles = json::array();
  for (const auto& profile : model.profiles) profiles.push_back(json{{"name", profile.name}, {"rows", profile.rows}});
  return json{{"enabled", model.enabled}, {"selected", model.selected}, {"region", model.region},
              {"profiles", std::move(profiles)}};
}

json interactions_snapshot_json(const Interactions& model) {
  json names = json::array();
  json rows = json::array();
  for (const auto& profile : model.profiles) {
    names.push_back(profile.name);
    if (profile.name == model.selected) rows = profile.rows;
  }
  return json{{"enabled", model.enabled}, {"active", false},      {"selected", model.selected},
              {"profiles", std::move(names)}, {"rows", std::move(rows)}, {"region", model.region}};
}

}  // namespace vey
