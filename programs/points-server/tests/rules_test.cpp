// The text rules every request goes through.
#include <gtest/gtest.h>

#include "api.h"
#include "keys.h"
#include "numbers.h"

namespace points {
namespace {

// parse_amount takes digits alone: a sign, space, point or exponent refuses the whole text instead
// of being skipped. Leading zeros are allowed and do not change the value.
TEST(Amounts, OnlyPlainDecimalDigitsInRange) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> value;
  };
  // The edges matter most: the largest int64 passes, while one more gives nothing instead of
  // wrapping to a negative amount.
  const Case cases[] = {
      {"1", 1},
      {"50", 50},
      {"0000000000000000050", 50},
      {"9223372036854775807", INT64_MAX},
      {"0", std::nullopt},
      {"9223372036854775808", std::nullopt},
      {"99999999999999999999", std::nullopt},  // 20 digits
      {"-5", std::nullopt},
      {"+5", std::nullopt},
      {"1.5", std::nullopt},
      {"1e3", std::nullopt},
      {" 5", std::nullopt},
      {"5 ", std::nullopt},
      {"1 000", std::nullopt},
      {"", std::nullopt},
      {"cinq", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_amount(c.text), c.value) << c.text;
}

// Reaching the limit exactly is allowed, one point beyond gives no value. The last sum is odd and
// above 2^53, so arithmetic through a double would miss it.
TEST(Amounts, AdditionStopsAtTheStorageLimit) {
  EXPECT_EQ(checked_add(INT64_MAX - 10, 10), INT64_MAX);
  EXPECT_EQ(checked_add(INT64_MAX - 10, 11), std::nullopt);
  EXPECT_EQ(checked_add(9007199254741035, 10), 9007199254741045);
}

// Both kinds of name are refused at 65 characters. Dots are accepted in a streamer's name but not
// in an operation id.
TEST(Names, StreamersAndOperationIds) {
  EXPECT_TRUE(valid_streamer("korrin"));
  EXPECT_TRUE(valid_streamer("max_du_76.live"));
  for (const char* bad : {"", "Korrin", "a/b", "a b", "é", "../x"}) EXPECT_FALSE(valid_streamer(bad)) << bad;
  EXPECT_FALSE(valid_streamer(std::string(65, 'a')));
  EXPECT_TRUE(valid_operation_id("c-0123456789abcdef"));
  for (const char* bad : {"short", "has space here", "slash/inside/x", "dots.are.out"}) {
    EXPECT_FALSE(valid_operation_id(bad)) << bad;
  }
  EXPECT_FALSE(valid_operation_id(std::string(65, 'a')));
}

// A SHA-256 digest is 32 bytes, hence 64 hex characters. A 63-character prefix must not compare
// equal to the full digest.
TEST(Keys, StoredAsDigestAndComparedWhole) {
  const std::string key = new_key();
  EXPECT_EQ(key.size(), 64u);
  EXPECT_NE(new_key(), key);
  const std::string digest = key_digest(key);
  EXPECT_EQ(digest.size(), 64u);
  EXPECT_EQ(digest.find(key), std::string::npos);
  EXPECT_TRUE(same_digest(digest, key_digest(key)));
  EXPECT_FALSE(same_digest(digest, key_digest(key + "x")));
  EXPECT_FALSE(same_digest(digest, digest.substr(0, 63)));
  // The well-known digest of "abc", so the stored form stays SHA-256.
  EXPECT_EQ(key_digest("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace points
