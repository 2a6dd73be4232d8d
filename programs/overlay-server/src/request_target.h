#pragma once
// Reading a request target: the path, decoded once and refused when it could
// name anything outside the served tree, and the query as form pairs.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace overlay_server {

using FormPairs = std::vector<std::pair<std::string, std::string>>;

struct RequestTarget {
  std::string path;   // decoded, always starting with "/"
  std::string query;  // raw, without the "?"
};

// Splits an origin-form target ("/path?query"). Nothing when the target is
// not origin-form, holds a bad percent escape, or decodes to a path with a
// NUL, a backslash, an empty segment or a "." or ".." segment: such paths
// never name a served file, so they are refused before any lookup.
std::optional<RequestTarget> split_target(std::string_view target);

// application/x-www-form-urlencoded pairs: split on "&", empty pieces
// dropped, name and value split at the first "=", "+" read as a space,
// percent escapes decoded (a malformed escape stays as written).
FormPairs parse_form(std::string_view query);

// The values of every pair named `name`, in query order.
std::vector<std::string_view> values_named(const FormPairs& pairs, std::string_view name);

}  // namespace overlay_server
