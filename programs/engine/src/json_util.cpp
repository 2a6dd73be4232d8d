/*
 * Reads untrusted text in two passes: a streaming scan that only measures it, then a tree build if
 * the measurements allow it. The scan's callbacks share a depth counter and a flag meaning that
 * the next value belongs to the root's "id". The other helpers turn library exceptions and wrong
 * types into a fallback value, nullopt or a null pointer.
 */
#include "json_util.h"

#include <vector>

namespace vey {

namespace {

class ScanHandler {
 public:
  explicit ScanHandler(JsonScan& out) : out_(out) {}

  bool null() { return scalar(std::nullopt); }
  bool boolean(bool) { return scalar(std::nullopt); }
  bool number_integer(json::number_integer_t) { return scalar(std::nullopt); }
  bool number_unsigned(json::number_unsigned_t value) { return scalar(value); }
  bool number_float(json::number_float_t, const json::string_t&) { return scalar(std::nullopt); }
  bool string(json::string_t&) { return scalar(std::nullopt); }
  bool binary(json::binary_t&) { return scalar(std::nullopt); }

  bool start_object(std::size_t) { return open(true); }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(false); }
  bool end_array() { return close(); }

  bool key(json::string_t& name) {
    // In {"a":{"id":5},"id":7} the first "id" arrives at depth 2 and is ignored, so 7 is kept.
    expect_id_ = depth_ == 1 && name == "id";
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  bool open(bool object) {
    if (depth_ == 0) out_.root_is_object = object;
    expect_id_ = false;
    ++depth_;
    if (depth_ > out_.depth) out_.depth = depth_;
    return true;
  }
  bool close() {
    --depth_;
    expect_id_ = false;
    return true;
  }
  bool scalar(std::optional<std::uint64_t> value) {
    // A repeated "id" with a scalar value overwrites the earlier one, and a scalar that is not
    // unsigned clears it.
    if (expect_id_ && depth_ == 1) out_.top_level_id = value;
    expect_id_ = false;
    return true;
  }

  JsonScan& out_;
  std::size_t depth_ = 0;
  bool expect_id_ = false;
};

}  // namespace

JsonScan scan_json(std::string_view text) {
  JsonScan out;
  ScanHandler handler(out);
  try {
    out.valid = json::sax_parse(text.data(), text.data() + text.size(), &handler);
  } catch (const std::exception&) {
    out.valid = false;
  }
  // Callbacks run before a later syntax error is found, so a broken text may already have filled
  // in an id.
  if (!out.valid) out.top_level_id.reset();
  return out;
}

std::optional<json> parse_json(std::string_view text, std::size_t max_depth) {
  const JsonScan scan = scan_json(text);
  // The limit is inclusive: {"a":[1]} has depth 2 and passes with max_depth 2.
  if (!scan.valid || scan.depth > max_depth) return std::nullopt;
  try {
    json value = json::parse(text.data(), text.data() + text.size(), nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) return std::nullopt;
    return value;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::string dump_json(const json& value) {
  try {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
  } catch (const std::exception&) {
    return "null";
  }
}

std::optional<std::uint64_t> as_unsigned(const json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  // Values built in code rather than parsed may be signed yet not negative.
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(value.get<std::int64_t>());
  return std::nullopt;
}

const json* member(const json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  // The pointer refers into the object, so it is valid only while that member exists.
  return it == object.end() ? nullptr : &*it;
}

}  // namespace vey
