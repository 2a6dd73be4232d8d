#pragma once
// Runs tests/links/url_oracle.mjs under Node as a child process and returns
// its answers, one JSON object per request, in order.
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace brindle::links::testing {

struct OracleRequest {
  enum class Kind { url, form } kind = Kind::url;
  std::string text;
  std::optional<std::string> base;
};

// The node executable found on PATH, if any.
std::optional<std::string> find_node();

std::expected<std::vector<nlohmann::json>, std::string> ask_node(const std::string& node, const std::string& script,
                                                                  const std::vector<OracleRequest>& requests);

}  // namespace brindle::links::testing
