/*
 * Fills in the feed's address template and turns the body of its answer into an UpdateDescriptor.
 * The members are checked in the order version, notes, url, signature, and the first bad one ends
 * the parse, so a half-filled descriptor is never returned. The signature is tested for its form
 * only: nothing here compares it with a key or a package.
 */
#include "updates/feed.h"

#include "ipc/json_limits.h"
#include "links/url.h"
#include "updates/minisign.h"
#include "updates/semver.h"

namespace brindle::updates {

namespace {

// A feed object is flat; there is no reason to read anything deep.
constexpr int kFeedDepth = 8;

// The search resumes behind the inserted text, so a value that contains its own placeholder is not
// expanded again and the loop ends.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

}  // namespace

std::string_view to_string(FeedError e) noexcept {
  switch (e) {
    case FeedError::not_json: return "feed is not a JSON object";
    case FeedError::bad_version: return "feed version is not a semantic version";
    case FeedError::bad_notes: return "feed notes are not text";
    case FeedError::bad_url: return "feed package address is not a URL";
    case FeedError::bad_signature: return "feed signature is not a base64 minisign signature";
  }
  return "unknown";
}

std::string fill_endpoint(std::string_view address, std::string_view target, std::string_view arch,
                          std::string_view current_version) {
  // Values go in as they stand, without percent-encoding; a placeholder may occur several times or
  // not at all.
  std::string out(address);
  replace_all(out, "{{target}}", target);
  replace_all(out, "{{arch}}", arch);
  replace_all(out, "{{current_version}}", current_version);
  return out;
}

std::expected<UpdateDescriptor, FeedError> parse_feed_release(std::string_view body) {
  auto json = ipc::parse_json_limited(body, kFeedDepth);
  if (!json || !json->is_object()) return std::unexpected(FeedError::not_json);
  const auto& j = *json;

  UpdateDescriptor d;
  auto version = j.find("version");
  if (version == j.end() || !version->is_string() || !parse_version(version->get<std::string>()))
    return std::unexpected(FeedError::bad_version);
  d.version = version->get<std::string>();

  // Notes that are absent or null are accepted and leave d.notes untouched; any other type than
  // text refuses the whole feed.
  if (auto notes = j.find("notes"); notes != j.end() && !notes->is_null()) {
    if (!notes->is_string()) return std::unexpected(FeedError::bad_notes);
    d.notes = notes->get<std::string>();
  }

  auto url = j.find("url");
  if (url == j.end() || !url->is_string()) return std::unexpected(FeedError::bad_url);
  auto parsed = links::parse_url(url->get<std::string>());
  if (!parsed || parsed->opaque_path || !parsed->host) return std::unexpected(FeedError::bad_url);
  // Keeps the parser's normalised spelling rather than the feed's own.
  d.url = parsed->href();

  auto signature = j.find("signature");
  if (signature == j.end() || !signature->is_string()) return std::unexpected(FeedError::bad_signature);
  auto file = decode_base64(signature->get<std::string>());
  // The parse serves only as a check; the descriptor keeps the decoded file text, with the base64
  // layer removed.
  if (!file || !parse_signature(*file)) return std::unexpected(FeedError::bad_signature);
  d.signature = std::move(*file);
  return d;
}

}  // namespace brindle::updates
