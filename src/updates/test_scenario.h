#pragma once
// The update test scenario of a self-test run: a JSON file beside the report,
// {"endpoint": "http://127.0.0.1:PORT/…"}, pointing the updater at a local feed,
// and optionally "pubkey": the release key that feed signs its packages with.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace brindle::updates {

// `file` is the scenario file's whole text, or nullopt when it could not be
// read. The result is the feed address, or the sentence that refuses it.
std::expected<std::string, std::string_view> scenario_endpoint(const std::optional<std::string>& file);

// The scenario's own release key, in the form of the built-in setting (base64
// of a minisign public-key file), or nullopt when the file names none that
// parses: the built-in key then stays, and the test feed's packages fail their
// signature check.
std::optional<std::string> scenario_release_key(const std::optional<std::string>& file);

std::optional<std::string> read_whole_file(const std::string& path);

}  // namespace brindle::updates
