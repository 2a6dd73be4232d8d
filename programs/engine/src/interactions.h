#pragma once
// Interaction profiles: named lists of rows the studio edits. The engine
// keeps every profile and shows the selected one's rows in its snapshot.
#include <string>
#include <vector>

#include "json_util.h"

namespace vey {

struct InteractionProfile {
  std::string name;
  json rows = json::array();
};

struct Interactions {
  bool enabled = true;
  std::string selected;
  std::string region;
  std::vector<InteractionProfile> profiles;
};

Interactions default_interactions();
Interactions interactions_from_file(const json& file);
json interactions_file_json(const Interactions& model);
// The snapshot's "interactions": the selected profile's rows and every name.
json interactions_snapshot_json(const Interactions& model);

}  // namespace vey
