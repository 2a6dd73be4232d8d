// The hosted overlay server's reading of what a client sends before any
// lookup: the request target (path and query pairs, then the credentials in
// them) and the JSON guard every body and stored file passes. Each input is
// read both ways. The query pairs are also held to the studio's own reading.
//
// A path that comes out must be one that can only name something inside the
// served tree; a JSON value that comes out must be within the nesting limit
// and must write out as text that reads back the same.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "credentials.h"
#include "fuzz_check.h"
#include "json_guard.h"
#include "links/form_urlencoded.h"
#include "links/percent_encoding.h"
#include "request_target.h"

namespace {

using namespace overlay_server;

void check_safe_path(std::string_view path) {
  FUZZ_CHECK(!path.empty() && path.front() == '/');
  if (path == "/") return;
  FUZZ_CHECK(path.back() != '/');
  FUZZ_CHECK(path.find("//") == std::string_view::npos);
  for (unsigned char c : path) FUZZ_CHECK(c >= 0x20 && c != 0x7F && c != '\\');
  std::size_t start = 1;
  while (start <= path.size()) {
    auto end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const auto segment = path.substr(start, end - start);
    FUZZ_CHECK(segment != "." && segment != "..");
    start = end + 1;
  }
}

void check_target(std::string_view input) {
  const auto target = split_target(input);
  if (!target) return;
  check_safe_path(target->path);
  const auto question = input.find('?');
  FUZZ_CHECK(target->query == (question == std::string_view::npos ? "" : input.substr(question + 1)));

  const FormPairs pairs = parse_form(target->query);
  std::size_t pieces = 0;
  for (std::size_t start = 0; start <= target->query.size();) {
    auto end = target->query.find('&', start);
    if (end == std::string::npos) end = target->query.size();
    if (end > start) ++pieces;
    start = end + 1;
  }
  FUZZ_CHECK(pairs.size() == pieces);

  // The studio checks an overlay link's query with its own form reader
  // before handing the link on; the server must read the same pairs from
  // it. The studio's reader also turns bytes that are not UTF-8 into U+FFFD.
  const auto studio = brindle::links::parse_form_urlencoded(target->query);
  FUZZ_CHECK(studio.size() == pairs.size());
  const auto as_text = [](const std::string& bytes) {
    return brindle::links::is_valid_utf8(bytes) ? bytes : brindle::links::utf8_with_replacement(bytes);
  };
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    FUZZ_CHECK(studio[i].first == as_text(pairs[i].first));
    FUZZ_CHECK(studio[i].second == as_text(pairs[i].second));
  }

  const auto credentials = read_credentials(pairs);
  if (const auto* found = std::get_if<Credentials>(&credentials)) {
    FUZZ_CHECK(is_streamer_name(found->streamer) && is_access_token(found->token));
    FUZZ_CHECK(values_named(pairs, "streamer").size() == 1 && values_named(pairs, "token").size() == 1);
  }
}

int depth_of(const nlohmann::json& value) {
  int deepest = 0;
  if (value.is_array() || value.is_object()) {
    for (const auto& item : value) deepest = std::max(deepest, depth_of(item));
    return deepest + 1;
  }
  return 0;
}

void check_json(std::string_view input) {
  const auto value = parse_json(input);
  // nlohmann stops reading at a NUL byte as at the end of the text, but a
  // NUL is never part of JSON: whatever follows it must not be ignored.
  if (input.find('\0') != std::string_view::npos) {
    FUZZ_CHECK(!value);
    return;
  }
  std::optional<nlohmann::json> plain;
  try {
    plain = nlohmann::json::parse(input.begin(), input.end());
  } catch (const nlohmann::json::exception&) {
  }
  if (!value) {
    // Refused only when it is not JSON or nests too deep.
    FUZZ_CHECK(!plain || depth_of(*plain) > static_cast<int>(kMaxJsonDepth));
    return;
  }
  FUZZ_CHECK(plain.has_value() && *plain == *value);
  FUZZ_CHECK(depth_of(*value) <= static_cast<int>(kMaxJsonDepth));
  const std::string text = dump_json(*value);
  const auto again = parse_json(text);
  FUZZ_CHECK(again.has_value() && *again == *value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  check_target(input);
  check_json(input);
  return 0;
}
