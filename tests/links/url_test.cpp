// What the link checks read from a parsed URL, checked on the parser's own
// API (optional parts, error kinds, ill-formed UTF-8), plus the form decoder.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "links/form_urlencoded.h"
#include "links/idna.h"
#include "links/url.h"

namespace brindle::links {
namespace {

using std::nullopt;

struct PartsCase {
  std::string input;
  std::optional<std::string> host;
  std::optional<std::uint16_t> port;
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};

TEST(UrlParts, AbsentAndEmptyPartsStayApart) {
  const std::vector<PartsCase> cases = {
      {"https://h/p", "h", nullopt, "/p", nullopt, nullopt},
      {"https://h/p?", "h", nullopt, "/p", "", nullopt},
      {"https://h/p#", "h", nullopt, "/p", nullopt, ""},
      {"https://h/p?#", "h", nullopt, "/p", "", ""},
      {"https://h/p?a=b#c", "h", nullopt, "/p", "a=b", "c"},
      {"HTTPS://WWW.Example.COM:443/A/./b/../C", "www.example.com", nullopt, "/A/C", nullopt, nullopt},
      {"https://h:8443/", "h", 8443, "/", nullopt, nullopt},
      {"https://h:0/", "h", 0, "/", nullopt, nullopt},
      {"https://h:65535/", "h", 65535, "/", nullopt, nullopt},
      {"http://127.0.0.1:80/callback/", "127.0.0.1", nullopt, "/callback/", nullopt, nullopt},
      {"http://0x7f.1:53123/callback/", "127.0.0.1", 53123, "/callback/", nullopt, nullopt},
      {"https:\\\\h\\a\\%2e%2E\\b", "h", nullopt, "/b", nullopt, nullopt},
      {"mailto:someone@example.com", nullopt, nullopt, "someone@example.com", nullopt, nullopt},
      {"sc:///x", "", nullopt, "/x", nullopt, nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto url = parse_url(c.input);
    ASSERT_TRUE(url.has_value()) << to_string(url.error());
    EXPECT_EQ(url->host, c.host);
    EXPECT_EQ(url->port, c.port);
    EXPECT_EQ(url->path, c.path);
    EXPECT_EQ(url->query, c.query);
    EXPECT_EQ(url->fragment, c.fragment);
  }
}

TEST(UrlParts, CredentialsAreSplitAndEncoded) {
  auto url = parse_url("https://us er:pa:ss@h/");
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->username, "us%20er");
  EXPECT_EQ(url->password, "pa%3Ass");
  EXPECT_EQ(url->href(), "https://us%20er:pa%3Ass@h/");
  auto empty = parse_url("https://:@h/");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->username, "");
  EXPECT_EQ(empty->password, "");
  EXPECT_EQ(empty->href(), "https://h/");
}

TEST(UrlErrors, EachFailureSaysWhy) {
  const std::vector<std::pair<std::string, UrlError>> cases = {
      {"/v2/auth/authorize/", UrlError::missing_scheme},
      {"", UrlError::missing_scheme},
      {"https://", UrlError::missing_host},
      {"https://user@/", UrlError::missing_host},
      {"https://h:65536/", UrlError::invalid_port},
      {"https://h:44x/", UrlError::invalid_port},
      {"https://a b/", UrlError::invalid_host},
      {"https://a%2Fb/", UrlError::invalid_host},
      {"https://%FF/", UrlError::invalid_domain},
      {"https://xn--a/", UrlError::invalid_domain},
      {"https://1.2.3.256/", UrlError::invalid_ipv4},
      {"https://h.0x/", UrlError::invalid_ipv4},
      {"https://[::1/", UrlError::invalid_ipv6},
      {"https://[1::2::3]/", UrlError::invalid_ipv6},
  };
  for (const auto& [input, error] : cases) {
    auto url = parse_url(input);
    ASSERT_FALSE(url.has_value()) << input << " parsed as " << url->href();
    EXPECT_EQ(url.error(), error) << input << ": " << to_string(url.error());
  }
}

TEST(UrlHosts, InternationalisedNamesMapLikeBrowsers) {
  // Expected hosts as browsers give them: no hyphen rules, ASCII punctuation
  // kept, labels longer than DNS allows.
  const std::string b70(70, 'b');
  std::string wide_a;
  for (int i = 0; i < 70; ++i) wide_a += "\xef\xbc\xa1";  // U+FF21, full-width A
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"B\xc3\xbc" "cher.DE", "xn--bcher-kva.de"},
      {"-\xc3\xbc.de", "xn----eha.de"},
      {"\xc3\xbc-.de", "xn----dha.de"},
      {"\xc3\xbc\xc3\xbc--x.de", "xn----x-goaa.de"},
      {"\xef\xbc\xa5\xef\xbc\xb8\xef\xbc\xa1\xef\xbc\xad\xef\xbc\xb0\xef\xbc\xac\xef\xbc\xa5-.com", "example-.com"},
      {"fa\xc3\x9f{.de", "xn--fa{-6ka.de"},
      {"xn--fa{-6ka.de", "xn--fa{-6ka.de"},
      {"XN--ZCA.de", "xn--zca.de"},
      {"exa\xc2\xadmple.com", "example.com"},
      {"www.tiktok.com\xe3\x80\x82", "www.tiktok.com."},
      {"\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x80\x82\xef\xbc\xaa\xef\xbc\xb0", "xn--wgv71a119e.jp"},
      {b70 + "\xc3\xbc.de", "xn--" + b70 + "-tih.de"},
      {wide_a + ".de", std::string(70, 'a') + ".de"},
      {"xn--z-zca.de", nullopt},  // decodes to U+00AF, which is not a valid label character
      {"xn--.de", nullopt},
      {"xn--a.de", nullopt},
      {"a\xe2\x80\x8c" "b.de", nullopt},  // zero-width non-joiner without a virama before it
      {"\xc2\xad", nullopt},              // maps to nothing: empty host
  };
  for (const auto& [host, expected] : cases) {
    auto url = parse_url("https://" + host + "/");
    if (!expected) {
      EXPECT_FALSE(url.has_value()) << host << " gave " << url->href();
      continue;
    }
    ASSERT_TRUE(url.has_value()) << host << ": " << to_string(url.error());
    EXPECT_EQ(url->host, expected) << host;
  }
}

// UTF-8 of a code point from U+0800 to U+FFFF.
std::string utf8(char32_t cp) {
  return {static_cast<char>(0xE0 | (cp >> 12)), static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
          static_cast<char>(0x80 | (cp & 0x3F))};
}

TEST(UrlHosts, LabelsInAceFormHaveABound) {
  // Punycode work grows with the square of a label's length, and a link is
  // parsed before any length rule looks at it: a label whose A-label form
  // is longer than the bound is refused, however it is written.
  const std::size_t bound = kMaxAceLabelLength;
  std::string u_umlauts;  // n times U+00FC is "xn--td" and n times "a"
  for (std::size_t i = 0; i < 1000; ++i) u_umlauts += "\xc3\xbc";
  std::string spread;  // ideographs far apart cost about three Punycode digits each
  for (char32_t i = 0; i < 800; ++i) spread += utf8(0x4E00 + (i * 7919) % 20000);
  const std::string megabyte_ace = "xn--td" + std::string(1 << 20, 'a');
  std::string megabyte_unicode;
  for (std::size_t i = 0; megabyte_unicode.size() < (1u << 20); ++i) megabyte_unicode += utf8(0x4E00 + (i * 7919) % 20000);

  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"xn--td" + std::string(bound - 6, 'a') + ".de", "xn--td" + std::string(bound - 6, 'a') + ".de"},
      {"xn--td" + std::string(bound - 5, 'a') + ".de", nullopt},
      {"XN--TD" + std::string(bound - 5, 'A') + ".de", nullopt},
      {"a." + u_umlauts, "a.xn--td" + std::string(1000, 'a')},
      {spread + ".de", nullopt},
      {megabyte_ace, nullopt},
      {megabyte_unicode, nullopt},
      {std::string(1 << 20, 'a'), std::string(1 << 20, 'a')},  // no Punycode: no bound
  };
  for (const auto& [host, expected] : cases) {
    auto url = parse_url("https://" + host + "/");
    const std::string shown = host.size() > 40 ? host.substr(0, 40) + "... (" + std::to_string(host.size()) + " bytes)" : host;
    if (!expected) {
      EXPECT_FALSE(url.has_value()) << shown;
      continue;
    }
    ASSERT_TRUE(url.has_value()) << shown << ": " << to_string(url.error());
    EXPECT_EQ(url->host, expected) << shown;
    auto again = parse_url(url->href());
    ASSERT_TRUE(again.has_value()) << shown;
    EXPECT_EQ(again->host, expected) << shown;
  }
}

TEST(UrlInput, IllFormedUtf8ReadsAsReplacementCharacter) {
  // Browsers never see raw bytes; a shell handing over bytes gets the
  // reading a UTF-8 decoder would give them.
  auto bytes = parse_url("https://h/a\xff\xc3(#\xed\xa0\x80");
  auto replaced = parse_url("https://h/a\xef\xbf\xbd\xef\xbf\xbd(#\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd");
  ASSERT_TRUE(bytes.has_value());
  ASSERT_TRUE(replaced.has_value());
  EXPECT_EQ(*bytes, *replaced);
  EXPECT_EQ(bytes->path, "/a%EF%BF%BD%EF%BF%BD(");
  EXPECT_FALSE(parse_url("https://h\xff/").has_value());
}

TEST(UrlInput, OuterControlsAndInnerTabsAreIgnored) {
  auto url = parse_url(std::string("\x00 \x1f https://h/a\tb\nc\r \x01", 22));
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->href(), "https://h/abc");
}

TEST(UrlInput, SerialisationParsesBackToItself) {
  // Random bytes, mostly URL punctuation: whatever parses must serialise to
  // a text that parses to the same URL, or the link checks (which parse what
  // other code may have serialised) would see two different URLs.
  const std::string alphabet = "hH/\\.:@?#[]%2eEfF0x19 \t\x01\x7f\xc3\xbc\xff-_~'<>^|";
  std::mt19937 rng(7);
  int parsed = 0;
  for (int n = 0; n < 50000; ++n) {
    std::string s = n % 2 == 0 ? "https://" : (n % 3 == 0 ? "sc:" : "file:");
    std::size_t len = std::uniform_int_distribution<std::size_t>(0, 24)(rng);
    for (std::size_t i = 0; i < len; ++i)
      s += alphabet[std::uniform_int_distribution<std::size_t>(0, alphabet.size() - 1)(rng)];
    auto url = parse_url(s);
    if (!url) continue;
    ++parsed;
    auto again = parse_url(url->href());
    ASSERT_TRUE(again.has_value()) << s << " -> " << url->href();
    EXPECT_EQ(again->href(), url->href()) << s;
    EXPECT_EQ(*again, *url) << s;
  }
  EXPECT_GT(parsed, 1000);
}

TEST(UrlBase, RelativeReferencesResolve) {
  auto base = parse_url("https://h/a/b?q#f");
  ASSERT_TRUE(base.has_value());
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "https://h/a/b?q"},          {"#x", "https://h/a/b?q#x"},    {"?y", "https://h/a/b?y"},
      {"c", "https://h/a/c"},           {"../../../c", "https://h/c"}, {"//o/p", "https://o/p"},
      {"\\\\o\\p", "https://o/p"},      {"http:x", "http://x/"},        {"https:x", "https://h/a/x"},
  };
  for (const auto& [input, href] : cases) {
    auto url = parse_url(input, *base);
    ASSERT_TRUE(url.has_value()) << input;
    EXPECT_EQ(url->href(), href) << input;
  }
  auto opaque = parse_url("sc:x");
  ASSERT_TRUE(opaque.has_value());
  EXPECT_FALSE(parse_url("y", *opaque).has_value());
  EXPECT_EQ(parse_url("#y", *opaque)->href(), "sc:x#y");
}

using Pairs = FormPairs;

TEST(FormUrlencoded, DecodesLikeUrlSearchParams) {
  const std::vector<std::pair<std::string, Pairs>> cases = {
      {"", {}},
      {"&&", {}},
      {"a=b&c=d", {{"a", "b"}, {"c", "d"}}},
      {"a&b=", {{"a", ""}, {"b", ""}}},
      {"=x", {{"", "x"}}},
      {"a=b=c", {{"a", "b=c"}}},
      {"a+b=c+d%2B", {{"a b", "c d+"}}},
      {"%41%4a%4A=%zz%", {{"AJJ", "%zz%"}}},
      {"a=%C3%A9&b=%E2%82%AC", {{"a", "\xc3\xa9"}, {"b", "\xe2\x82\xac"}}},
      {"a=%FF%C3&b=%ED%A0%80", {{"a", "\xef\xbf\xbd\xef\xbf\xbd"}, {"b", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"}}},
      {"a=%F0%9F%98", {{"a", "\xef\xbf\xbd"}}},
      {"a=%0A%7F%00", {{"a", std::string("\n\x7f\0", 3)}}},
      {"t=1&t=2", {{"t", "1"}, {"t", "2"}}},
      // The query comes without its "?": a "?" here belongs to the name.
      {"?a=b", {{"?a", "b"}}},
      // Raw non-ASCII is read as its UTF-8 bytes, escapes or not around it.
      {"\xc3\xa9%A9=1", {{"\xc3\xa9\xef\xbf\xbd", "1"}}},
      {"a=\xff", {{"a", "\xef\xbf\xbd"}}},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(parse_form_urlencoded(input), expected) << input;
}

}  // namespace
}  // namespace brindle::links
