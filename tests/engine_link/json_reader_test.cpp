// The shell's JSON reader against nlohmann's own parser: the same texts
// accepted, the same values and number types, on edge cases and on random
// documents with random damage; and the depth limit.
#include <gtest/gtest.h>

#include <random>

#include "ipc/json_reader.h"

namespace {

using brindle::ipc::read_json;
using nlohmann::json;

// Values and number kinds (unsigned, signed, float) both equal.
bool same(const json& a, const json& b) {
  // Checked first because nlohmann's own == converts between number kinds: it would call the
  // unsigned 1 and the float 1.0 equal, and a wrong number type would slip through.
  if (a.type() != b.type()) return false;
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    // Both iterators advance together. The equal sizes keep jt in range, and nlohmann's default
    // objects are sorted by key, so equal objects meet the same key at each step.
    for (auto it = a.begin(), jt = b.begin(); it != a.end(); ++it, ++jt)
      if (it.key() != jt.key() || !same(*it, *jt)) return false;
    return true;
  }
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (!same(a[i], b[i])) return false;
    return true;
  }
  // The second half lets two values that are each unequal to themselves, as NaN is, count as the
  // same. Comparing doubles also makes 0.0 and -0.0 equal, so the sign of a zero is not tested.
  if (a.is_number_float()) return a.get<double>() == b.get<double>() || (a != a && b != b);
  return a == b;
}

// Agreement covers refusal too: a text nlohmann throws on leaves expected empty, and read_json
// must then return nothing. A failed ASSERT leaves only this helper, so the caller goes on with
// its remaining texts.
void expect_like_nlohmann(const std::string& text) {
  std::optional<json> expected;
  try {
    expected = json::parse(text);
  } catch (const std::exception&) {
  }
  // The depth limit is far above the nesting of the texts passed in here, so it cannot be the
  // cause of a difference.
  auto got = read_json(text, 100000);
  ASSERT_EQ(got.has_value(), expected.has_value()) << "text: " << testing::PrintToString(text);
  if (got) EXPECT_TRUE(same(*got, *expected)) << testing::PrintToString(text) << " → " << got->dump();
}

TEST(JsonReader, EdgeCasesAgreeWithNlohmann) {
  const std::vector<std::string> texts{
      "", " ", "null", " true ", "false", "tru", "nul", "truex", "[true false]", "\xEF\xBB\xBF{}", "\xEF\xBB{}",
      "\f1", "1\f", "\t\r\n 1 \t\r\n",
      // Numbers.
      "0", "-0", "00", "01", "1.", ".1", "+1", "-", "-a", "1.5", "-1.5e-3", "1E+3", "1e3", "2e", "2e+", "0.0e0",
      "18446744073709551615", "18446744073709551616", "-9223372036854775808", "-9223372036854775809",
      "123456789012345678901234567890", "1e308", "1e309", "-1e400", "1e-400", "4.9e-324",
      "0.1000000000000000055511151231257827021181583404541015625",
      // Strings.
      "\"\"", "\"a\\\"b\\\\c\\/d\\b\\f\\n\\r\\t\"", "\"\\u0000\"", "\"\\u00e9\\u20AC\"", "\"\\ud83c\\udf81\"",
      "\"\\ud83c\"", "\"\\udf81\"", "\"\\ud83c\\u0041\"", "\"\\ud83cx\"", "\"\\u12\"", "\"\\u12G4\"", "\"\\x\"",
      "\"\\'\"", "\"a\nb\"", "\"\x1f\"", "\"\x7f\"", "\"abc", "\"é€🎁\"", "\"\xc3\"", "\"\xc3\xa9\xa9\"",
      "\"\xc0\x80\"", "\"\xc1\xbf\"", "\"\xe0\x80\x80\"", "\"\xe0\xa0\x80\"", "\"\xed\xa0\x80\"", "\"\xed\x9f\xbf\"",
      "\"\xef\xbf\xbf\"", "\"\xf0\x8f\xbf\xbf\"", "\"\xf0\x90\x80\x80\"", "\"\xf4\x8f\xbf\xbf\"", "\"\xf4\x90\x80\x80\"",
      "\"\xf5\x80\x80\x80\"", "\"\xff\"", "\"\x80\"",
      // Structure.
      "[]", "[ ]", "[1,]", "[,1]", "[1 2]", "[[[]]]", "{}", "{ }", "{\"a\":1,}", "{\"a\" 1}", "{a:1}", "{\"a\":}",
      "{\"a\":1,\"a\":2}", "{\"b\":1,\"a\":2,\"c\":[{\"z\":null}]}", "{\"\":0}", "[1]x", "{} {}", "[1]/*c*/",
      "{\"a\":[1,{\"b\":\"\\u00e9\"}],\"c\":-0.5}", "\"\x00\"",
  };
  for (const auto& text : texts) expect_like_nlohmann(text);
  // The length is given because a string built from a plain literal would end at the NUL. The five
  // bytes are quote, a, NUL, b, quote.
  expect_like_nlohmann(std::string("\"a\0b\"", 5));
  // nlohmann stops at a NUL byte and ignores what follows; we judge it all.
  EXPECT_FALSE(read_json(std::string("1\0", 2), 10));
  EXPECT_FALSE(read_json(std::string("{}\0{", 4), 10));
}

// Random documents, written by nlohmann with random spacing, then damaged.
class RandomJson {
 public:
  // All choices draw from this one generator, so the same build repeats the same documents for a
  // given seed.
  explicit RandomJson(unsigned seed) : rng_(seed) {}

  std::string document() { return write(value(0)); }

  // Makes one single-byte change in its own copy: replace, erase or insert. The result may still
  // be valid JSON, which is fine because the caller compares verdicts and does not expect a
  // refusal.
  std::string damage(std::string text) {
    // With an empty text, size() - 1 would wrap round to a huge upper bound.
    if (text.empty()) return text;
    std::uniform_int_distribution<std::size_t> at(0, text.size() - 1);
    static const std::string bytes = "{}[],:\"\\ 0123456789.eE+-tfnu\x01\x7f\x80\xbf\xc3\xe0\xed\xf0\xff";
    std::uniform_int_distribution<std::size_t> pick(0, bytes.size() - 1);
    switch (rng_() % 3) {
      case 0: text[at(rng_)] = bytes[pick(rng_)]; break;
      case 1: text.erase(at(rng_), 1); break;
      default: text.insert(at(rng_), 1, bytes[pick(rng_)]); break;
    }
    return text;
  }

 private:
  json value(int depth) {
    // Choices 4 and 5 are the containers. They are open at depths 0 to 4 only, so a document has
    // at most five nested containers, with plain values at depth 5.
    switch (rng_() % (depth > 4 ? 4 : 6)) {
      case 0: return number();
      case 1: return text();
      case 2: return rng_() % 3 == 0 ? json(nullptr) : json(rng_() % 2 == 0);
      case 3: return text();
      case 4: {
        json a = json::array();
        for (unsigned n = rng_() % 5; n > 0; --n) a.push_back(value(depth + 1));
        return a;
      }
      default: {
        json o = json::object();
        // A repeated key overwrites the earlier value, so the object can end up with fewer than n
        // members. The key can also be empty.
        for (unsigned n = rng_() % 5; n > 0; --n) o[text().get<std::string>()] = value(depth + 1);
        return o;
      }
    }
  }
  json number() {
    switch (rng_() % 4) {
      // Widening the first factor makes the product 64 bits wide; two 32-bit factors always fit in
      // it.
      case 0: return static_cast<std::uint64_t>(rng_()) * rng_();
      case 1: return -static_cast<std::int64_t>(rng_() % 100000);
      // The remainder becomes an int before 100 is taken away, giving exponents from -100 to 99;
      // in unsigned arithmetic the small ones would wrap.
      case 2: return std::ldexp(static_cast<double>(rng_()) / 7.0, static_cast<int>(rng_() % 200) - 100);
      default: return rng_() % 10;
    }
  }
  json text() {
    // Each piece is complete UTF-8, since dump() throws on broken sequences. Broken bytes come in
    // only through damage().
    static const std::vector<std::string> pieces{"a", "Z", "é", "€", "🎁", "\"", "\\", "\n", "\x01", "/", " ", "\u2028", "ok"};
    std::string out;
    for (unsigned n = rng_() % 6; n > 0; --n) out += pieces[rng_() % pieces.size()];
    return out;
  }
  std::string write(const json& v) {
    // nlohmann's own form, with white space sprinkled after separators.
    std::string out = v.dump(rng_() % 2 == 0 ? -1 : 1);
    return rng_() % 4 == 0 ? " \n" + out + "\t" : out;
  }
  std::mt19937 rng_;
};

TEST(JsonReader, RandomDocumentsAgreeWithNlohmann) {
  RandomJson random(20240601);
  for (int i = 0; i < 3000; ++i) {
    const std::string text = random.document();
    expect_like_nlohmann(text);
    // Each round damages the original text afresh, so changes do not pile up. With the intact text
    // that makes five comparisons per document.
    for (int k = 0; k < 4; ++k) expect_like_nlohmann(random.damage(text));
  }
}

TEST(JsonReader, DepthLimit) {
  // Builds, for example, "[[1]]" from depth 2 and square brackets. The 1 in the middle adds no
  // level, so exactly 256 containers pass a limit of 256 and 257 do not.
  const auto nested = [](int depth, const std::string& open, const std::string& close) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += open;
    text += "1";
    for (int i = 0; i < depth; ++i) text += close;
    return text;
  };
  EXPECT_TRUE(read_json(nested(256, "[", "]"), 256));
  EXPECT_FALSE(read_json(nested(257, "[", "]"), 256));
  EXPECT_TRUE(read_json(nested(256, "{\"a\":", "}"), 256));
  EXPECT_FALSE(read_json(nested(257, "{\"a\":", "}"), 256));
  // Brackets inside strings are text, not nesting.
  EXPECT_TRUE(read_json("[\"" + std::string(5000, '[') + "\"]", 2));
  // A million levels is refused without touching the stack.
  EXPECT_FALSE(read_json(std::string(1'000'000, '['), 256));
}

}  // namespace
