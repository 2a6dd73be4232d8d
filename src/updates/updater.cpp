/*
 * Finds a release through the feed, then fetches and verifies its package. UpdaterBuilder gathers
 * the settings and build() validates them into an Updater, whose check() asks the addresses and
 * returns a descriptor. That descriptor, together with a PackagePolicy made from the same kind of
 * settings, is what download_package needs, so the transfer does not depend on the Updater that
 * found the release.
 */
#include "updates/updater.h"

#include "links/url.h"
#include "updates/feed.h"

namespace brindle::updates {

namespace {

// The arguments are swapped for the comparison: running 1.2.0 against release 1.3.0 gives 1 and is
// offered, while an equal version gives 0 and is not.
bool newer_release(const Version& current, const Version& release) { return compare_versions(release, current) > 0; }

}  // namespace

UpdaterBuilder::UpdaterBuilder(UpdaterSettings settings, UpdateTarget target, TransferLimits limits)
    : settings_(std::move(settings)), target_(std::move(target)), limits_(limits), newer_(newer_release) {}

UpdaterBuilder& UpdaterBuilder::request_timeout(std::chrono::milliseconds timeout) {
  timeout_ = timeout;
  return *this;
}

// Placeholders are filled before parsing, so the check applies to the address that will really be
// requested. HTTPS passes; plain HTTP needs the insecure-transport setting.
std::expected<std::string, std::string> UpdaterBuilder::accepted_endpoint(const std::string& address) const {
  auto url = links::parse_url(fill_endpoint(address, target_.target, target_.arch, target_.current_version));
  if (!url || !url->host) return std::unexpected("feed address is not a URL: " + address);
  if (url->scheme == "https" || (url->scheme == "http" && settings_.dangerous_insecure_transport))
    return url->href();
  return std::unexpected("feed address scheme not allowed: " + address);
}

// The addresses are checked before the list is swapped in, so a refusal leaves the old list whole.
// They are stored unfilled because build() fills them itself. An empty list passes here and is
// refused by build().
std::expected<void, std::string> UpdaterBuilder::replace_endpoints(std::vector<std::string> addresses) {
  for (const auto& address : addresses)
    if (auto ok = accepted_endpoint(address); !ok) return std::unexpected(ok.error());
  settings_.endpoints = std::move(addresses);
  return {};
}

UpdaterBuilder& UpdaterBuilder::replace_version_comparator(VersionComparator comparator) {
  newer_ = std::move(comparator);
  return *this;
}

std::expected<Updater, std::string> UpdaterBuilder::build() const {
  if (settings_.endpoints.empty()) return std::unexpected(std::string("no feed address"));
  // The key plays no part in reading the feed; testing it here makes an unusable key fail before
  // any request, not after a download.
  if (!parse_public_key_setting(settings_.pubkey)) return std::unexpected(std::string("release key unreadable"));
  auto current = parse_version(target_.current_version);
  if (!current) return std::unexpected("running version unreadable: " + target_.current_version);
  Updater updater;
  for (const auto& address : settings_.endpoints) {
    auto accepted = accepted_endpoint(address);
    // One unacceptable address fails the whole build, even when others are good.
    if (!accepted) return std::unexpected(accepted.error());
    updater.endpoints_.push_back(std::move(*accepted));
  }
  updater.allow_plain_http_ = settings_.dangerous_insecure_transport;
  updater.timeout_ = timeout_;
  updater.feed_bytes_ = limits_.feed_bytes;
  updater.current_ = *current;
  updater.newer_ = newer_;
  return updater;
}

std::expected<std::optional<UpdateDescriptor>, std::string> Updater::check() const {
  // Each address in turn; the first that answers properly decides.
  std::string failure = "no feed address";
  // Only a failed request or an unreadable release moves on to the next address. If none answers
  // properly, the caller gets the reason of the last one tried.
  for (const auto& endpoint : endpoints_) {
    auto answer = http_get({.url = endpoint,
                            .allow_plain_http = allow_plain_http_,
                            .timeout = timeout_,
                            .max_bytes = feed_bytes_,
                            .accept = "application/json",
                            .on_chunk = {}});
    if (!answer) {
      failure = endpoint + ": " + answer.error();
      continue;
    }
    // 204 is "No Content": the feed has nothing to offer. That is a proper answer, so later
    // addresses are not asked.
    if (answer->status == 204) return std::nullopt;
    auto release = parse_feed_release(answer->body);
    if (!release) {
      failure = endpoint + ": " + std::string(to_string(release.error()));
      continue;
    }
    // The running version goes first, as VersionComparator expects. A release that is not newer
    // also ends the search.
    if (!newer_(current_, *parse_version(release->version))) return std::nullopt;
    // Sub-second parts are cut off: 30000 ms becomes 30 s, and 1500 ms would become 1 s. The
    // caller may replace this value before downloading.
    release->timeout = std::chrono::duration_cast<std::chrono::seconds>(timeout_);
    return std::optional<UpdateDescriptor>(std::move(*release));
  }
  return std::unexpected(failure);
}

std::expected<PackagePolicy, std::string> package_policy(const UpdaterSettings& settings,
                                                         const TransferLimits& limits) {
  auto key = parse_public_key_setting(settings.pubkey);
  if (!key) return std::unexpected(std::string("release key unreadable"));
  return PackagePolicy{.key = *key,
                       .require_signed_version = settings.require_signed_version,
                       .allow_plain_http = settings.dangerous_insecure_transport,
                       .max_bytes = limits.package_bytes};
}

// The signature is verified before the version in its trusted comment is read, so a mismatch is
// reported only for a package whose signature holds.
std::expected<void, SignatureError> verify_package(const UpdateDescriptor& update, const PackagePolicy& policy,
                                                   std::string_view package) {
  auto signature = parse_signature(update.signature);
  if (!signature) return std::unexpected(signature.error());
  if (auto ok = verify_signature(policy.key, *signature, package); !ok) return ok;
  if (policy.require_signed_version) {
    // Without this a validly signed older package could be served under a
    // newer version number and installed as a downgrade.
    auto version = signed_version(signature->trusted_comment);
    if (!version) return std::unexpected(SignatureError::version_missing);
    // The texts must be identical: "1.2.0" and "1.2.0+5" differ here although compare_versions
    // ranks them equal.
    if (*version != update.version) return std::unexpected(SignatureError::version_mismatch);
  }
  return {};
}

// The body is held in memory up to the policy's max_bytes, 512 MiB by default, and is released to
// the caller only after verification. The observer hears of chunks before that, so progress says
// nothing about validity.
std::expected<std::string, std::string> download_package(const UpdateDescriptor& update, const PackagePolicy& policy,
                                                         const ChunkObserver& on_chunk) {
  auto answer = http_get({.url = update.url,
                          .allow_plain_http = policy.allow_plain_http,
                          .timeout = std::chrono::duration_cast<std::chrono::milliseconds>(update.timeout),
                          .max_bytes = policy.max_bytes,
                          .accept = {},
                          .on_chunk = on_chunk});
  if (!answer) return std::unexpected(answer.error());
  if (auto ok = verify_package(update, policy, answer->body); !ok)
    return std::unexpected(std::string(to_string(ok.error())));
  // The body is a member of `answer`, so without the move returning it would copy the whole
  // package.
  return std::move(answer->body);
}

}  // namespace brindle::updates
