#pragma once
// The release feed. The endpoint answers 204 when the studio is up to date, or
// 200 with one JSON object:
//   {"version": "0.28.0", "notes": "…" | null, "url": "https://…",
//    "signature": base64 of the package's minisign signature file}
// Other members are ignored. A release is signed with the maker's key, stating
// its version in the trusted comment:
//   minisign -S -s release.key -m brindle -t "timestamp:<unix time> file:brindle version:0.28.0"
// and the feed's "signature" is base64 of the resulting brindle.minisig.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "updates/update_descriptor.h"

namespace brindle::updates {

enum class FeedError { not_json, bad_version, bad_notes, bad_url, bad_signature };

std::string_view to_string(FeedError e) noexcept;

// Fills {{target}}, {{arch}} and {{current_version}} in a feed address.
std::string fill_endpoint(std::string_view address, std::string_view target, std::string_view arch,
                          std::string_view current_version);

// The body of a 2xx answer other than 204.
std::expected<UpdateDescriptor, FeedError> parse_feed_release(std::string_view body);

}  // namespace brindle::updates
