#pragma once
// The studio's updater: reads the release feed, downloads a package and checks
// its minisign signature against the release key built into the program.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "config/app_config.h"
#include "updates/http_transfer.h"
#include "updates/minisign.h"
#include "updates/semver.h"
#include "updates/update_descriptor.h"

namespace brindle::updates {

struct TransferLimits {
  std::uint64_t feed_bytes = 1u << 20;
  std::uint64_t package_bytes = 512ull << 20;
};

// Where the feed asks about: the operating system, the processor and the
// version that runs now.
struct UpdateTarget {
  std::string target;
  std::string arch;
  std::string current_version;
};

// true when `release` should be offered to a studio running `current`.
using VersionComparator = std::function<bool(const Version& current, const Version& release)>;

class Updater {
 public:
  // No update (nullopt), the release found, or why the feed could not be read.
  std::expected<std::optional<UpdateDescriptor>, std::string> check() const;

 private:
  friend class UpdaterBuilder;
  std::vector<std::string> endpoints_;  // filled and normalised
  bool allow_plain_http_ = false;
  std::chrono::milliseconds timeout_{30000};
  std::uint64_t feed_bytes_ = 0;
  Version current_;
  VersionComparator newer_;
};

class UpdaterBuilder {
 public:
  UpdaterBuilder(UpdaterSettings settings, UpdateTarget target, TransferLimits limits = {});
  UpdaterBuilder& request_timeout(std::chrono::milliseconds timeout);
  // Refused when an address is not a URL, or is plain HTTP while the settings
  // do not allow insecure transport.
  std::expected<void, std::string> replace_endpoints(std::vector<std::string> addresses);
  UpdaterBuilder& replace_version_comparator(VersionComparator comparator);
  std::expected<Updater, std::string> build() const;

 private:
  std::expected<std::string, std::string> accepted_endpoint(const std::string& address) const;
  UpdaterSettings settings_;
  UpdateTarget target_;
  TransferLimits limits_;
  std::chrono::milliseconds timeout_{30000};
  VersionComparator newer_;
};

// What a package must pass, from the settings built into the program.
struct PackagePolicy {
  PublicKey key;
  bool require_signed_version = true;
  bool allow_plain_http = false;
  std::uint64_t max_bytes = 0;
};

std::expected<PackagePolicy, std::string> package_policy(const UpdaterSettings& settings, const TransferLimits& limits);

// The whole package, only once its signature holds.
std::expected<std::string, std::string> download_package(const UpdateDescriptor& update, const PackagePolicy& policy,
                                                         const ChunkObserver& on_chunk);

std::expected<void, SignatureError> verify_package(const UpdateDescriptor& update, const PackagePolicy& policy,
                                                   std::string_view package);

}  // namespace brindle::updates
