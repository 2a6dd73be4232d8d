// Runs the web-platform-tests URL conformance table (urltestdata.json), and
// our own cases in the same form (own_urltestdata.json), through the parser,
// with its base where the case has one, and compares every attribute a
// browser exposes, or the failure.
#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "links/percent_encoding.h"
#include "links/url.h"
#include "url_fields.h"

namespace brindle::links {
namespace {

using testing::kUrlFieldNames;
using testing::url_fields;
using testing::UrlFields;

struct Case {
  std::string input;
  std::optional<std::string> base;
  bool failure = false;
  UrlFields expected;
};

std::string read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

unsigned hex4(std::string_view s) {
  unsigned v = 0;
  for (char c : s) v = v * 16 + hex_value(static_cast<unsigned char>(c));
  return v;
}

bool is_escape_u(std::string_view text, std::size_t i) {
  if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return false;
  for (std::size_t k = i + 2; k < i + 6; ++k)
    if (!is_ascii_hex_digit(static_cast<unsigned char>(text[k]))) return false;
  return true;
}

// The table holds lone surrogates (as JS strings can), which a JSON parser
// producing UTF-8 rejects. Browsers turn them into U+FFFD before parsing, so
// the table is read with the same substitution.
std::string replace_lone_surrogates(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] != 'u') {
      out.append(text.substr(i, 2));
      i += 2;
      continue;
    }
    if (is_escape_u(text, i)) {
      unsigned v = hex4(text.substr(i + 2, 4));
      if (v >= 0xD800 && v <= 0xDBFF && is_escape_u(text, i + 6)) {
        unsigned low = hex4(text.substr(i + 8, 4));
        if (low >= 0xDC00 && low <= 0xDFFF) {
          out.append(text.substr(i, 12));
          i += 12;
          continue;
        }
      }
      if (v >= 0xD800 && v <= 0xDFFF) out += "\\uFFFD";
      else out.append(text.substr(i, 6));
      i += 6;
      continue;
    }
    out.push_back(text[i++]);
  }
  return out;
}

void load_cases(const char* path, std::vector<Case>& cases) {
  nlohmann::json data;
  try {
    data = nlohmann::json::parse(replace_lone_surrogates(read_file(path)));
  } catch (const std::exception& e) {
    ADD_FAILURE() << "cannot read " << path << ": " << e.what();
    return;
  }
  for (const auto& item : data) {
    if (!item.is_object()) continue;  // comment lines
    Case c;
    c.input = item.at("input").get<std::string>();
    if (item.contains("base") && item["base"].is_string()) c.base = item["base"].get<std::string>();
    c.failure = item.value("failure", false);
    if (!c.failure)
      for (std::size_t f = 0; f < kUrlFieldNames.size(); ++f)
        c.expected[f] = item.at(std::string(kUrlFieldNames[f])).get<std::string>();
    cases.push_back(std::move(c));
  }
}

std::vector<Case> load_cases() {
  std::vector<Case> cases;
  load_cases(BRINDLE_URL_TEST_DATA, cases);
  load_cases(BRINDLE_URL_OWN_TEST_DATA, cases);
  return cases;
}

std::string scheme_written_in(std::string_view input) {
  std::string scheme;
  for (char ch : input) {
    auto c = static_cast<unsigned char>(ch);
    if (c == '\t' || c == '\n' || c == '\r' || (scheme.empty() && c <= 0x20)) continue;
    if (c == ':') return scheme;
    if (!(is_ascii_alpha(c) || (!scheme.empty() && (is_ascii_digit(c) || c == '+' || c == '-' || c == '.'))))
      return {};
    scheme.push_back(static_cast<char>(ascii_lower(c)));
  }
  return {};
}

// Which scheme a case is about: the expected one, else the one written in the
// input, else the base's.
bool is_special_case(const Case& c) {
  if (!c.failure) return is_special_scheme(std::string_view(c.expected[1]).substr(0, c.expected[1].size() - 1));
  std::string scheme = scheme_written_in(c.input);
  if (scheme.empty() && c.base) scheme = scheme_written_in(*c.base);
  return is_special_scheme(scheme);
}

using testing::as_json;

// Empty when the parser agrees with the case, otherwise what differs.
std::string mismatch(const Case& c) {
  std::optional<std::expected<Url, UrlError>> result;
  if (c.base) {
    auto base = parse_url(*c.base);
    if (!base) result = std::unexpected(base.error());
    else result = parse_url(c.input, *base);
  } else {
    result = parse_url(c.input);
  }
  if (c.failure) return *result ? "parsed as " + as_json((*result)->href()) + ", expected failure" : "";
  if (!*result) return "failed (" + std::string(to_string(result->error())) + "), expected " + as_json(c.expected[0]);
  UrlFields got = url_fields(**result);
  std::string diff;
  for (std::size_t f = 0; f < got.size(); ++f)
    if (got[f] != c.expected[f])
      diff += std::string(kUrlFieldNames[f]) + " " + as_json(got[f]) + " expected " + as_json(c.expected[f]) + "; ";
  return diff;
}

class UrlConformance : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { cases_ = new std::vector<Case>(load_cases()); }
  static void TearDownTestSuite() {
    delete cases_;
    cases_ = nullptr;
  }

  // Runs the cases of one kind, reports each failure and prints the pass
  // rate.
  static void run(bool special) {
    ASSERT_FALSE(cases_->empty());
    int total = 0, passed = 0;
    for (const Case& c : *cases_) {
      if (is_special_case(c) != special) continue;
      ++total;
      std::string diff = mismatch(c);
      if (diff.empty()) {
        ++passed;
      } else {
        ADD_FAILURE() << "input " << as_json(c.input) << " base " << (c.base ? as_json(*c.base) : "none") << ": "
                      << diff;
      }
    }
    std::cout << (special ? "special-scheme" : "other") << " cases: " << passed << "/" << total << " passed\n";
    EXPECT_GT(total, 0);
  }

  static std::vector<Case>* cases_;
};
std::vector<Case>* UrlConformance::cases_ = nullptr;

TEST_F(UrlConformance, SpecialSchemeCases) { run(true); }
TEST_F(UrlConformance, OtherSchemeAndRelativeCases) { run(false); }

}  // namespace
}  // namespace brindle::links
