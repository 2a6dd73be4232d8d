#pragma once
// Release versions as the feed announces them: MAJOR.MINOR.PATCH with an
// optional pre-release and build, ordered the semantic-versioning way.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brindle::updates {

struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> prerelease;  // dot-separated identifiers; empty for a release
};

std::optional<Version> parse_version(std::string_view text);

// <0, 0, >0. Build metadata never counts.
int compare_versions(const Version& a, const Version& b);

}  // namespace brindle::updates
