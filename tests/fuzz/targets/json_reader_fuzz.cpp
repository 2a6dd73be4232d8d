// The shell's own JSON reader against nlohmann's parser, which it replaces
// for speed and promises to match: the same texts accepted, the same values
// (types included: unsigned, signed, double), except that nesting deeper than
// the limit is refused. Then what it read must write out and read back the
// same.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "fuzz_check.h"
#include "ipc/json_limits.h"
#include "ipc/json_reader.h"

namespace {

using nlohmann::json;

// Small enough that short inputs reach it; the shell's real limit is
// exercised through parse_json_limited below.
constexpr int kDepth = 24;

int depth_of(const json& value) {
  int deepest = 0;
  if (value.is_array() || value.is_object()) {
    for (const auto& item : value) deepest = std::max(deepest, depth_of(item));
    return deepest + 1;
  }
  return 0;
}

// Equal values of equal types: nlohmann's own == treats 1 and 1u and 1.0 as
// one value and 0.0 as -0.0.
bool same(const json& a, const json& b) {
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case json::value_t::object: {
      if (a.size() != b.size()) return false;
      for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j)
        if (i.key() != j.key() || !same(*i, *j)) return false;
      return true;
    }
    case json::value_t::array: {
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i)
        if (!same(a[i], b[i])) return false;
      return true;
    }
    case json::value_t::number_float: {
      const double x = a.get<double>(), y = b.get<double>();
      return std::memcmp(&x, &y, sizeof x) == 0;
    }
    default: return a == b;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const auto ours = brindle::ipc::read_json(text, kDepth);
  std::optional<json> theirs;
  try {
    theirs = json::parse(text.begin(), text.end());
  } catch (const json::exception&) {
  }

  if (text.find('\0') != std::string_view::npos) {
    // nlohmann stops at a NUL byte as at the end of the text; a NUL is
    // never valid JSON, so the reader refuses the whole text.
    FUZZ_CHECK(!ours);
    theirs.reset();
  }
  if (!theirs) {
    FUZZ_CHECK(!ours);
  } else if (depth_of(*theirs) > kDepth) {
    FUZZ_CHECK(!ours);
  } else {
    FUZZ_CHECK(ours.has_value());
    FUZZ_CHECK(same(*ours, *theirs));
  }

  if (ours) {
    const auto written = brindle::ipc::dump_compact(*ours);
    FUZZ_CHECK(written.has_value());
    const auto again = brindle::ipc::read_json(*written, kDepth);
    // Writing loses only the sign type of integers that are not negative
    // ("-0" reads as a signed zero and comes back unsigned).
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(*again == *ours);
  }

  // The shell's entry point with its real depth limit agrees with the
  // reader whenever the text is shallow enough for both.
  const auto limited = brindle::ipc::parse_json_limited(text);
  if (ours) FUZZ_CHECK(limited.has_value() && same(*limited, *ours));
  if (theirs && depth_of(*theirs) <= brindle::ipc::kMaxJsonDepth) FUZZ_CHECK(limited.has_value());
  return 0;
}
