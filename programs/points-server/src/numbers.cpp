/*
 * Digits become numbers in parse_count, which parse_amount narrows to values above zero, while
 * checked_add keeps sums within signed 64 bits; failure is an empty optional.
 */
#include "numbers.h"

namespace points {

std::optional<std::int64_t> parse_count(std::string_view text) {
  if (text.empty() || text.size() > 19) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');  // 19 digits fit in 64 unsigned bits
  }
  // Nineteen digits can exceed the signed limit: "9223372036854775808" passes the loop and is
  // refused here, before the cast could turn it negative.
  if (value > static_cast<std::uint64_t>(kMaxCounter)) return std::nullopt;
  return static_cast<std::int64_t>(value);
}

std::optional<std::int64_t> parse_amount(std::string_view text) {
  const auto value = parse_count(text);
  if (!value || *value == 0) return std::nullopt;
  return value;
}

std::optional<std::int64_t> checked_add(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (a < 0 || b < 0 || __builtin_add_overflow(a, b, &sum)) return std::nullopt;
  return sum;
}

std::string decimal(std::int64_t value) { return std::to_string(value); }

}  // namespace points
