#pragma once
// The ten attributes that browsers' and Node's URL objects expose, computed
// from a parsed Url, so tests can compare against those implementations
// attribute by attribute.
#include <array>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "links/url.h"

namespace brindle::links::testing {

inline constexpr std::array<std::string_view, 10> kUrlFieldNames = {
    "href", "protocol", "username", "password", "host", "hostname", "port", "pathname", "search", "hash"};

using UrlFields = std::array<std::string, 10>;

// A text as a JSON string literal, for failure messages that show every byte.
inline std::string as_json(std::string_view s) { return nlohmann::json(std::string(s)).dump(); }

inline UrlFields url_fields(const Url& u) {
  std::string hostname = u.host.value_or("");
  std::string port = u.port ? std::to_string(*u.port) : std::string();
  std::string host = hostname;
  if (u.host && u.port) host += ":" + port;
  return {u.href(),
          u.scheme + ":",
          u.username,
          u.password,
          host,
          hostname,
          port,
          u.path,
          (u.query && !u.query->empty()) ? "?" + *u.query : std::string(),
          (u.fragment && !u.fragment->empty()) ? "#" + *u.fragment : std::string()};
}

}  // namespace brindle::links::testing
