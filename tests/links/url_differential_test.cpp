// Differential test against Node's URL and URLSearchParams: a corpus of
// hand-picked inputs that the link rules care about, plus seeded random
// mutations of them, is parsed here and by Node, and every attribute compared.
#include <gtest/gtest.h>
#include <unicode/uidna.h>

#include <algorithm>
#include <cctype>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "links/form_urlencoded.h"
#include "links/url.h"
#include "node_oracle.h"
#include "url_fields.h"

namespace brindle::links {
namespace {

using testing::ask_node;
using testing::find_node;
using testing::kUrlFieldNames;
using testing::OracleRequest;
using testing::url_fields;

using Kind = OracleRequest::Kind;

// Its redirect_uri is itself a percent-encoded URL. The URL comparison sees those escapes in the
// query as they stand, while the form comparison, which takes the same query, sees them decoded.
const std::string kAuthLink =
    "https://www.tiktok.com/v2/auth/authorize/?client_key=abc&response_type=code&scope=user.info.basic"
    "&redirect_uri=http%3A%2F%2F127.0.0.1%3A53123%2Fcallback%2F&state=AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"
    "&code_challenge=0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef&code_challenge_method=S256";
const std::string kOverlayLink =
    "https://overlay.example.com/overlays/follow-alerts/overlay?streamer=some.user_1"
    "&token=ovl_AbCdEfGhIjKlMnOpQrStUvWxYz0123456789-_abcde";

// These serve three tests: compared as they are, as seeds for mutate, and as a source of query
// strings for the form test. Adding, removing or moving an entry changes which seed each random
// pick lands on, so the mutated inputs change too, although the generator's seed is fixed.
std::vector<std::string> hand_picked_urls() {
  std::vector<std::string> v = {
      kAuthLink, kOverlayLink,
      // Scheme and host case, default and explicit ports.
      "HTTPS://WWW.TikTok.COM/v2/auth/authorize/", "HtTpS://H/", "https://www.tiktok.com:443/v2/auth/authorize/?a=b",
      "https://h:0443/", "https://h:00000000000000000443/", "https://h:8443/", "https://h:0/", "https://h:65535/",
      "https://h:65536/", "https://h:99999999999/", "https://h:/", "https://h:443x/", "https://h: 443/",
      "https://h:+443/", "ftp://h:21/", "ftp://h:22/", "ws://h:80/", "wss://h:443/", "ws://h:443/", "http://h:443/",
      "https://h:80/", "file://h:80/", "sc://h:1/", "sc://h:65536/",
      // Loopback callbacks and IPv4 number forms.
      "http://127.0.0.1:80/callback/", "http://127.0.0.1:53123/callback/", "http://127.0.0.1:0/callback/",
      "http://127.0.0.1:080/callback/", "http://0x7f.1:8080/callback/", "http://0x7f.0.0.1/", "http://2130706433/",
      "http://017700000001/", "http://127.1/", "http://127.0.0.1./", "http://127.0.0.0x1/", "http://0x7f.1.2.3.4/",
      "http://256.0.0.1/", "http://1.2.3.256/", "http://1.2.65535/", "http://1.2.65536/", "http://1.2.3.4.5/",
      "http://1.2.3.09/", "http://09.2.3.4/", "http://0x/", "http://0x.0x.0/", "http://foo.09/", "http://foo.0x4/",
      "http://foo.0x/", "http://4294967295/", "http://4294967296/", "http://1..2/", "http://0xffffffff1/",
      "http://00000000000000000000000000000000000000001/", "http://1.2.3.4./", "http://1.2.3.4../",
      // IPv6.
      "http://[::1]:8080/", "http://[::ffff:127.0.0.1]/", "http://[0:0:0:0:0:0:0:1]/", "http://[1:0:0:2::3:0]/",
      "http://[::]/", "http://[1::2::3]/", "http://[::1/", "http://[fe80::1%25eth0]/", "http://[1:2:3:4:5:6:7:8:9]/",
      "http://[::1.2.3]/", "http://[::1.2.3.4.5]/", "http://[FFFF::]/", "http://[0:0:1:0:0:1:0:0]/",
      "http://[1:2:3:4:5:6:1.2.3.4]/", "http://[::01.2.3.4]/", "http://[:1]/", "http://[1:]/", "http://[]/",
      "http://[::1]x/", "http://[::1]:/", "sc://[::1]/", "sc://[x]/",
      // Paths: dot segments, encoded dots, backslashes, encoding.
      "https://overlay.example.com/overlays/x/../follow-alerts/overlay?streamer=a&token=b",
      "https://overlay.example.com/overlays/follow-alerts/%2e%2e/follow-alerts/overlay", "https://h/a/%2E/b",
      "https://h/a/.%2e/b", "https://h/a/%2e%2E/", "https://h/./", "https://h/..", "https://h/a/..",
      "https://h/a/b/../../..", "https://h/a/b/.", "https://h/%2e", "https://h/a%2fb", "https://h/a\\b\\..\\c",
      "https:\\\\h\\p", "https:h/p", "https:/h/p", "https:///h/p", "https:////h/p", "https://h/p/'\"<>`{}^|",
      "https://h/p/%7e~", "https://h//a//b/", "sc://h/a/../b", "sc://h/a\\..\\b", "sc:/.//x", "sc:/..//x",
      "https://h/overlay/", "https://h/OVERLAY", "https://h/overlay;x",
      // The overlay link checks' own cases.
      "HTTPS://OVERLAYS.KORRIN.FR:443/overlay?x=%20&token=ovl_a", "https://overlays.korrin.fr./overlays/top-gift/overlay",
      "https://overlays.korrin.fr/overlays/follow%2Dalerts/overlay", "https://overlays.korrin.fr/overlays/./follow-alerts/overlay",
      "https://overlays.korrin.fr/overlays/follow-alerts/overlay/?streamer=a", "https://overlays.korrin.fr:8443/overlay",
      "https://u@overlays.korrin.fr/overlay", "https://:p@overlays.korrin.fr/overlay", "https://overlays.korrin.fr/overlay?token=a#",
      " https://overlays.korrin.fr/overlays/top-gift/overlay?streamer=a&token=b",
      "https://overlays.korrin.fr/overlay?streamer=a%2Eb&token=ovl_%61b&&x=1&", "https://overlays.korrin.fr/Overlay?Token=x",
      // Empty versus absent query and fragment.
      "https://h/p?", "https://h/p#", "https://h/p?#", "https://h/p?a#", "https://h/p??#", "https://h/p#?",
      "https://h/p##", "https://h?", "https://h#", "https://h/p?a=b c", "https://h/p?'\"<>`", "https://h/p#'\"<>` {}",
      "https://h/p?%zz%4", "sc://h/p?'", "sc:x?", "sc:x#",
      // Credentials.
      "https://user:pass@h/", "https://user@h/", "https://:pass@h/", "https://@h/", "https://a@b@h/",
      "https://a:b:c@h/", "https://us er:p@ss@h/", "https://%75ser@h/", "https://user:@h/", "https://:@h/",
      "https://h@/", "https://user:pass@/", "sc://user@/", "https://u\\s@h/", "https://u;=@h/",
      // Stripped and refused characters.
      " https://h/ ", "\thttps://h/\n", "https://h/a\tb\nc\rd", "\x01https://h/\x1f", "https://h/\x01",
      "https://h/a b", "https://h /", "https:// h/", std::string("https://h\0/", 11), "https://h/\x7f",
      "https://h/\xc2\x85", "https://h/\xc2\xa0", "https://h/\xe3\x80\x80", "https://h/\xe2\x80\xa8",
      // Percent-encoded hosts.
      "https://%68ost/", "https://ho%73t.com/", "https://%41.com/", "https://a%2eb/", "https://a%2Fb/", "https://%25/",
      "https://a%00b/", "https://%c3%bc.com/", "https://%ff/", "https://%/", "https://%31%32%37.1/", "sc://%/",
      "sc://h%zz/", "sc://%41/",
      // Internationalised hosts.
      "https://\xc3\x9c" "BER.example/", "https://b\xc3\xbc" "cher.de/", "https://fa\xc3\x9f.de/",
      "https://\xef\xbc\xa5\xef\xbc\xb8\xef\xbc\xa1\xef\xbc\xad\xef\xbc\xb0\xef\xbc\xac\xef\xbc\xa5.com/",
      "https://example\xe3\x80\x82" "com/", "https://example\xef\xbc\x8e" "com/", "https://example\xef\xbd\xa1" "com/",
      "https://exa\xc2\xadmple.com/", "https://a\xe2\x80\x8d" "b.com/", "https://a\xe2\x80\x8b" "b.com/",
      "https://\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x80\x82\xef\xbc\xaa\xef\xbc\xb0/", "https://xn--bcher-kva.de/",
      "https://XN--BCHER-KVA.de/", "https://xn--a.de/", "https://xn--.de/", "https://\xce\xa3.com/",
      "https://\xcf\x82.com/", "https://\xe2\x93\x90.com/", "https://\xc3\xbc.1/", "https://\xc3\xbc.0x1/",
      "https://a.b.c.d.e.f/", "https://example.com./", "https://example..com/", "https://.example.com/",
      "https://\xc3\xbc..de/", "https://\xd7\x90.com/", "https://\xe2\x84\xaa/", "https://\xef\xbf\xbd/",
      "https://xn--zca.de/", "https://\xc2\xad/", "https://-abc-.de/", "https://ab--c.de/", "https://a_b.de/",
      "https://\xef\xbc\x9c/", "https://www.tiktok.com\xe3\x80\x82/",
      // Symbols, emoji, a combining mark after punctuation, right-to-left labels.
      "http://\xe2\x98\x83.net/", "https://\xf0\x9f\x98\x80.example/", "https://i\xe2\x9d\xa4.ws/",
      "https://\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x92\xbb.example/", "http://)\xcc\x81/", "http://xn--)-xbb/",
      "http://\xcc\x81" "a/", "https://\xd7\x90.example/", "https://a.\xd7\x90" "1/", "https://0a.\xd7\x90/",
      "https://0a.xn--4db/", "https://xn--bcxn--bchva.example/", "https://\xd8\xa7.\xd9\xa1/",
      "https://\xd8\xa7\xd9\xa1\xd7\x90.com/", "https://xn--bcher-.de/",
      // File URLs.
      "file:///C:/x/../..", "file:///C|/x", "file://localhost/x", "file://LOCALHOST/x", "file:c:\\x", "file:/x",
      "file:x", "file:..", "file://h/p?q#f", "file://C:/", "file:///", "file://", "file:////x", "FILE://h/",
      "file://%41/", "file://[::1]/", "file://1.2.3/",
      // Other schemes and non-URLs.
      "mailto:a@b", "javascript:alert(1)", "data:text/plain,a b", "sc:a b ?x", "sc:a  #x", "sc://h/p", "sc://H/P",
      "sc://\xc3\xbc/", "sc://a b/", "blob:https://h/uuid", "urn:ietf:rfc:3986", "about:blank", "a+b.c-d:x",
      "1abc:x", "/v2/auth/authorize/", "www.tiktok.com/v2/", "//h/p", "", "https:", "https://", "https:///",
      "http://[::1]:65535/", "https://h\\..\\..\\x", "ht\ttps://h/", "https:/\t/h/",
  };
  // Long inputs: a path of 9000 bytes, then labels of 300 and 70 bytes, both past the 63 that DNS
  // allows. The 70-byte label sits beside a non-ASCII one, so the overlong label also passes
  // through the internationalised conversion.
  v.push_back("https://h/" + std::string(9000, 'a'));
  v.push_back("https://" + std::string(300, 'a') + ".com/");
  v.push_back("https://" + std::string(70, 'b') + ".\xc3\xbc/");
  std::string many;
  // Each turn adds six bytes, for a query of 12,000 bytes. The form test reuses it, where it
  // decodes to 2000 equal pairs that must all be kept.
  for (int i = 0; i < 2000; ++i) many += "x=%41&";
  v.push_back("https://h/?" + many);
  return v;
}

// Besides separators and stray percent signs, these hold escapes that decode to bad UTF-8: cut
// short ("%E2%82"), overlong ("%C0%AF") and an encoded surrogate ("%ED%A0%80"). Both decoders must
// replace the bad bytes in the same way, down to the number of replacement characters.
std::vector<std::string> hand_picked_forms() {
  return {
      "", "&", "&&", "=", "==", "a", "a=", "=a", "a=b", "a=b=c", "a&b", "a=b&&c=d&", "+", "a+b=c+d", "%20=%2B",
      "%3D=%26", "%", "%2", "%zz", "%41%42", "%C3%A9", "%c3", "%FF", "%C3%28", "%E2%82", "%E2%82%AC",
      "%F0%9F%98%80", "%F0%9F%98", "%ED%A0%80", "%C0%AF", "%EF%BB%BFa=b", "\xef\xbb\xbf" "a=b", "%00=%0A",
      "%7F", "a=%E2%80%A8", "?a=b", "a=b#c", "state=AAAA&state=BBBB", "Token=x&token=y", "a=\xc3\xa9",
      "a=\xf0\x9f\x98\x80", "a;b=c", "x=%2",
  };
}

// Pieces that make parsers take unusual turns.
const std::vector<std::string> kPieces = {
    "/", "\\", ".", "..", "%2e", "%2E", "%2f", "?", "#", "&", "=", "@", ":", "[", "]", "%", "%41", "%zz", "%00",
    "%ff", " ", "\t", "\n", "0x", "0", "1", "9", "255", "256", "443", "80", "65536", "::", "1.2.3.4", "\xc3\xbc",
    "\xc3\x9f", "\xe3\x80\x82", "\xef\xbc\xa1", "xn--", "-", "\xc2\xad", "\xe2\x80\x8d", "A", "z", "+", "'", "\"",
    "<", "`", "{", "^", "|", "\x7f", "\x01", "localhost", "C:", "|", "\xc2\xa0", "~", "!", "$", ";", ",", "%2e%2e",
    "//", "\\\\", "%C3%BC", "0x7f", "[::1]", "\xe2\x84\xaa", "\xce\xa3",
    "\xd7\x90", "\xd8\xa7", "\xd9\xa1", "\xe2\x98\x83", "\xcc\x81", "\xf0\x9f\x98\x80",
};
// The odd entries are deliberate inputs: an empty one leaves a text with no scheme, "https" lacks
// its colon, and the last has a tab inside that URL parsing drops.
const std::vector<std::string> kSchemes = {"https:", "http:", "HTTPS:", "ws:", "wss:", "ftp:", "file:", "sc:", "mailto:", "", "https", "h\ttps:"};

// Splits UTF-8 text into code points so mutations never break a sequence.
std::vector<std::string> code_points(std::string_view s) {
  // Keeping sequences whole matters beyond the parser: ask_node writes requests as JSON, which
  // refuses broken UTF-8, so one split character would fail the entire batch.
  std::vector<std::string> out;
  for (std::size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    // The lead byte alone gives the length: 0xC3 gives 2, 0xE3 gives 3, 0xF0 gives 4. Nothing is
    // validated, so the text must already be well-formed; a stray continuation byte such as 0x80
    // would be taken as the start of a pair.
    std::size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    out.emplace_back(s.substr(i, n));
    i += n;
  }
  return out;
}

// Takes one seed and applies one to four random edits to it as a list of elements. An element
// starts as one code point, but an inserted piece such as "%2e" stays a single element, so later
// rounds move, repeat or drop it whole. The result depends only on the generator's state and the
// lists, though uniform_int_distribution may draw differently under another standard library.
std::string mutate(std::mt19937& rng, const std::vector<std::string>& seeds) {
  // Gives an index from 0 to n - 1. n must not be zero, since n - 1 would wrap around to the
  // largest value.
  auto pick = [&rng](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
  std::vector<std::string> t = code_points(seeds[pick(seeds.size())]);
  // Bounds the work per input: the 12,000-byte query seed is cut to its first 200 code points
  // before any edit.
  if (t.size() > 200) t.resize(200);
  std::size_t rounds = 1 + pick(4);
  for (std::size_t r = 0; r < rounds; ++r) {
    // The position may be one past the end, which keeps pick valid on an empty text and lets an
    // insertion append. The edits that need an existing element check for it and otherwise leave
    // the text alone for that round.
    std::size_t at = pick(t.size() + 1);
    switch (pick(6)) {
      case 0:
        t.insert(t.begin() + static_cast<std::ptrdiff_t>(at), kPieces[pick(kPieces.size())]);
        break;
      case 1:
        // Removes one to three elements, clipped at the end: with 10 elements, at 8 and a pick of
        // 2, the end is min(10, 11) = 10, so two go.
        if (at < t.size()) t.erase(t.begin() + static_cast<std::ptrdiff_t>(at),
                                   t.begin() + static_cast<std::ptrdiff_t>(std::min(t.size(), at + 1 + pick(3))));
        break;
      case 2:
        if (at < t.size()) t[at] = kPieces[pick(kPieces.size())];
        break;
      case 3:
        if (at < t.size()) {
          std::size_t end = std::min(t.size(), at + 1 + pick(4));
          // Repeats one to four elements right after themselves. They are copied out first because
          // a vector must not insert a range of its own elements into itself: the insertion may
          // move or reallocate them while they are read.
          std::vector<std::string> span(t.begin() + static_cast<std::ptrdiff_t>(at), t.begin() + static_cast<std::ptrdiff_t>(end));
          t.insert(t.begin() + static_cast<std::ptrdiff_t>(end), span.begin(), span.end());
        }
        break;
      case 4:
        // Flips the case of about one letter in three. Only single-byte elements qualify, so an
        // inserted "%2e" or "xn--" keeps its case, while the same characters from a seed may
        // change.
        for (auto& cp : t)
          if (cp.size() == 1 && std::isalpha(static_cast<unsigned char>(cp[0])) && pick(3) == 0)
            cp[0] = static_cast<char>(std::isupper(static_cast<unsigned char>(cp[0])) ? std::tolower(cp[0]) : std::toupper(cp[0]));
        break;
      case 5: {
        std::size_t colon = 0;
        while (colon < t.size() && t[colon] != ":") ++colon;
        if (colon < t.size()) t.erase(t.begin(), t.begin() + static_cast<std::ptrdiff_t>(colon) + 1);
        // Split into code points so that later rounds can edit inside the scheme and find its
        // colon again.
        auto scheme = code_points(kSchemes[pick(kSchemes.size())]);
        t.insert(t.begin(), scheme.begin(), scheme.end());
        break;
      }
    }
  }
  std::string out;
  for (const auto& cp : t) out += cp;
  return out;
}

using testing::as_json;

// Differences that are understood and counted apart: Node's own departures
// from the URL Standard.
struct Tally {
  // Counts every case, whereas the examples stop at three, so the printed summary stays short
  // however often a reason occurs.
  int count = 0;
  std::vector<std::string> examples;
};

// Gathers the outcome of one batch. Only entries in mismatches fail the test; tolerated ones are
// printed with their counts, so a sudden rise in a known difference can still be seen.
struct Report {
  int compared = 0;
  std::map<std::string, Tally, std::less<>> tolerated;
  std::vector<std::string> mismatches;
  void mismatch(std::string what) { mismatches.push_back(std::move(what)); }
  void tolerate(std::string_view why, std::string example) {
    Tally& t = tolerated[std::string(why)];
    ++t.count;
    if (t.examples.size() < 3) t.examples.push_back(std::move(example));
  }
};

// The input as the parser sees it: outer C0 controls and spaces dropped, tabs
// and newlines removed.
std::string cleaned(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= 0x20) s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= 0x20) s.remove_suffix(1);
  std::string out;
  for (char c : s)
    if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
  return out;
}

// The length must exceed two, so a true drive letter "C:" does not match, while "C:x" and "C|x"
// do.
bool is_drive_letter_like(std::string_view segment) {
  return segment.size() > 2 && std::isalpha(static_cast<unsigned char>(segment[0])) &&
         (segment[1] == ':' || segment[1] == '|');
}

// "/a/../b" gives "a", ".." and "b"; "/" gives one empty segment; an opaque or empty path gives
// none. The views point into the caller's string, which must outlive them; node_deviation keeps
// the pathname in a named variable for that.
std::vector<std::string_view> segments(std::string_view path) {
  std::vector<std::string_view> out;
  if (path.empty() || path[0] != '/') return out;  // opaque
  std::size_t start = 1;
  while (true) {
    std::size_t slash = path.find('/', start);
    out.push_back(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) return out;
    start = slash + 1;
  }
}

// Node 20 (its URL parser, ada 2.9.2) departs from the URL Standard in a few
// corners that the conformance table does not reach; later ada releases fix
// them. Each is recognised by an answer the Standard cannot give, and counted
// apart rather than hidden: here the Standard wins.
std::string_view node_deviation(const OracleRequest& rq, const std::expected<Url, UrlError>& ours,
                                const nlohmann::json& theirs) {
  // When Node refuses an input there is no answer to recognise a departure in, so our accepting it
  // is left to count as a mismatch.
  if (!theirs.value("ok", false)) return {};
  const std::string pathname = theirs.value("pathname", "");
  const std::string input = cleaned(rq.text);
  // Dot segments are always resolved, so "." or ".." never survives in a
  // path; Node keeps them after a segment that starts with ".".
  for (auto seg : segments(pathname))
    if (seg == "." || seg == "..") return "unresolved dot segment";
  if (!ours) {
    // A relative reference against "sc:opaque" is only valid when it starts with "#".
    if (rq.base && ours.error() == UrlError::missing_scheme && (input.empty() || input[0] != '#')) {
      // Only an opaque base excuses this refusal; the same error with another kind of base goes on
      // to the later checks in compare_url.
      auto base = parse_url(*rq.base);
      if (base && base->opaque_path) return "relative reference against an opaque base";
    }
    return {};
  }
  // "sc://h/.." ends with an empty segment, so its path is "/"; Node drops it.
  if (!ours->is_special() && ours->path == "/" && pathname.empty()) {
    Url without = *ours;
    without.path.clear();
    if (without.href() == theirs.value("href", "")) return "empty path after a final \"..\"";
  }
  // Only a two-character drive letter ("C:") is protected from "..";
  // Node also protects longer segments such as "C:x".
  if (ours->scheme == "file") {
    // Compares just the first segment, where a drive letter stands. If our path starts with that
    // segment too, both parsers kept it and the difference lies elsewhere, so no excuse is given.
    auto theirs_segments = segments(pathname);
    if (!theirs_segments.empty() && is_drive_letter_like(theirs_segments[0]) &&
        !std::string_view(ours->path).starts_with("/" + std::string(theirs_segments[0])))
      return "file segment like a drive letter kept";
  }
  return {};
}

// A missing attribute reads as an empty string, so a sparse answer can still be compared. One that
// is present but not a string throws, and run records that as a mismatch.
testing::UrlFields url_fields_of(const nlohmann::json& theirs) {
  testing::UrlFields f;
  for (std::size_t i = 0; i < f.size(); ++i) f[i] = theirs.value(std::string(kUrlFieldNames[i]), "");
  return f;
}

// Node 20 keeps A-labels that UTS #46 refuses: "xn--" alone, or with only
// ASCII before a final "-" (they decode to nothing or to plain ASCII), and
// Punycode that starts with its delimiter ("xn---4db"), which is not valid
// Punycode. Each is recognised in Node's host.
std::string_view node_a_label_deviation(std::string_view host) {
  // Clipping dot to the host's size lets the last label go through the same steps. For "a.xn--",
  // the first label ends at 1 and start becomes 2; then dot is 6, the label is "xn--" and its
  // empty remainder is reported. Otherwise start would become 7 and end the loop.
  std::size_t start = 0;
  while (start <= host.size()) {
    std::size_t dot = std::min(host.find('.', start), host.size());
    std::string_view label = host.substr(start, dot - start);
    if (label.starts_with("xn--")) {
      std::string_view punycode = label.substr(4);
      // The size test leaves a lone "-" to the next check. "xn--bcher-" has the remainder "bcher-"
      // and matches here; "xn---4db" leaves "-4db", whose last hyphen is its first character, and
      // matches below; "xn--bcher-kva" matches neither.
      if (punycode.empty() || (punycode.size() > 1 && punycode.back() == '-'))
        return "Node: A-label that decodes to nothing or to ASCII only";
      if (punycode.rfind('-') == 0) return "Node: Punycode that starts with its delimiter";
    }
    start = dot + 1;
  }
  return {};
}

// Node 20 leaves out the bidi rule of UTS #46 (CheckBidi), which the URL
// Standard turns on: once a label holds right-to-left characters, every label
// of the domain must pass it. Its answer is recognised when ICU's UTS #46
// takes Node's host with that one rule off and refuses it with the rule on.
bool refused_only_by_bidi_rule(const std::string& host) {
  constexpr std::uint32_t kBase = UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII;
  // Length, hyphen and empty-label errors are masked out of both runs. Left in, an overlong label
  // or a leading hyphen would make the run without the bidi rule look like a refusal, and the real
  // cause would not be recognised.
  constexpr std::uint32_t kIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                     UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                     UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  // Returns the remaining error bits, where zero means the host was accepted. An empty result
  // means that ICU itself failed, which is kept apart so that it cannot pass for acceptance.
  auto errors = [&host](std::uint32_t options) -> std::optional<std::uint32_t> {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UIDNA, decltype(&uidna_close)> idna(uidna_openUTS46(options, &status), &uidna_close);
    if (U_FAILURE(status)) return std::nullopt;
    // Should the converted name not fit, ICU reports a buffer overflow through status, and the
    // check below turns that into an empty result, not a cut-off name.
    std::string out(host.size() * 4 + 64, '\0');
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    uidna_nameToASCII_UTF8(idna.get(), host.data(), static_cast<std::int32_t>(host.size()), out.data(),
                           static_cast<std::int32_t>(out.size()), &info, &status);
    if (U_FAILURE(status)) return std::nullopt;
    return info.errors & ~kIgnored;
  };
  auto without_rule = errors(kBase);
  auto with_rule = errors(kBase | UIDNA_CHECK_BIDI);
  // An empty optional never equals zero, so a failed run gives false. For "0a.xn--4db" the first
  // run finds nothing, while the second objects: the other label is Hebrew, and under the bidi
  // rule no label of such a domain may start with a digit.
  return without_rule == 0u && with_rule && (*with_rule & UIDNA_ERROR_BIDI) != 0;
}

void compare_url(const OracleRequest& rq, const nlohmann::json& theirs, Report& report) {
  ++report.compared;
  // A default-constructed expected would hold a value, so it starts as an error; both paths that
  // reach the comparison overwrite it.
  std::expected<Url, UrlError> ours = std::unexpected(UrlError::missing_scheme);
  if (rq.base) {
    auto base = parse_url(*rq.base);
    // Without a base there is nothing to resolve against, so this is reported outright, whatever
    // Node answered.
    if (!base) return report.mismatch("base " + as_json(*rq.base) + " does not parse");
    ours = parse_url(rq.text, *base);
  } else {
    ours = parse_url(rq.text);
  }
  std::string label = as_json(rq.text) + (rq.base ? " base " + as_json(*rq.base) : "");
  // Known departures are tried before the plain comparisons, which would report them as
  // mismatches. A departure is mostly recognised from Node's answer alone, so if the two sides
  // turn out equal, control falls through and the input is compared like any other.
  if (auto deviation = node_deviation(rq, ours, theirs); !deviation.empty()) {
    // Counted only when the answers really differ.
    if (!ours || url_fields(*ours) != url_fields_of(theirs)) {
      report.tolerate(std::string("Node: ") + std::string(deviation),
                      label + " -> " + as_json(ours ? ours->href() : std::string(to_string(ours.error()))) +
                          " vs Node " + as_json(theirs.value("href", "failure")));
      return;
    }
  }
  // Two refusals count as agreement; which error we gave plays no part.
  if (!theirs.value("ok", false)) {
    if (ours) report.mismatch(label + ": Node fails, we parse " + as_json(ours->href()));
    return;
  }
  if (!ours) {
    const std::string hostname = theirs.value("hostname", "");
    std::string_view why;
    // Only a refused domain can be excused here, so a bad port or address that Node accepts is
    // always a mismatch. The label check needs just the text; ICU is asked only when that finds
    // nothing.
    if (ours.error() == UrlError::invalid_domain) {
      why = node_a_label_deviation(hostname);
      if (why.empty() && refused_only_by_bidi_rule(hostname)) why = "Node: bidi rule not applied to the domain";
    }
    if (!why.empty()) {
      report.tolerate(why, label + " -> Node " + as_json(hostname));
      return;
    }
    return report.mismatch(label + ": we fail (" + std::string(to_string(ours.error())) + "), Node gives " +
                           as_json(theirs.value("href", "")));
  }
  auto fields = url_fields(*ours);
  // Collects every differing attribute, so that one report line shows, say, both the href and the
  // pathname that changed.
  std::string diff;
  for (std::size_t f = 0; f < fields.size(); ++f) {
    std::string expected = theirs.value(std::string(kUrlFieldNames[f]), "");
    if (fields[f] != expected)
      diff += " " + std::string(kUrlFieldNames[f]) + " " + as_json(fields[f]) + " vs Node " + as_json(expected);
  }
  if (!diff.empty()) report.mismatch(label + ":" + diff);
}

void compare_form(const OracleRequest& rq, const nlohmann::json& theirs, Report& report) {
  ++report.compared;
  // Pairs are compared in order and with repeats: "state=AAAA&state=BBBB" must give both, in that
  // order. A malformed answer makes at() or get() throw, which run turns into a mismatch.
  FormPairs expected;
  for (const auto& pair : theirs.at("pairs")) expected.emplace_back(pair.at(0).get<std::string>(), pair.at(1).get<std::string>());
  FormPairs ours = parse_form_urlencoded(rq.text);
  if (ours != expected) {
    std::string got;
    for (const auto& [n, v] : ours) got += "[" + as_json(n) + "," + as_json(v) + "]";
    report.mismatch("form " + as_json(rq.text) + ": we give " + got + ", Node " + theirs.at("pairs").dump());
  }
}

class UrlDifferential : public ::testing::Test {
 protected:
  void SetUp() override {
    node_ = find_node();
    // A skip in SetUp also keeps the test body from running, so run can dereference node_ without
    // a check.
    if (!node_) GTEST_SKIP() << "node is not installed";
  }

  void run(const std::vector<OracleRequest>& requests) {
    auto answers = ask_node(*node_, BRINDLE_URL_ORACLE, requests);
    // The assertion leaves run at once when the batch failed. When it holds, ask_node has already
    // matched the number of answers to the requests, so indexing below stays in range.
    ASSERT_TRUE(answers.has_value()) << answers.error();
    Report report;
    for (std::size_t i = 0; i < requests.size(); ++i) {
      // Caught for each request, so one malformed answer becomes a single mismatch and the rest of
      // the batch is still compared.
      try {
        if (requests[i].kind == Kind::url) compare_url(requests[i], (*answers)[i], report);
        else compare_form(requests[i], (*answers)[i], report);
      } catch (const std::exception& e) {
        report.mismatch("unreadable answer for " + as_json(requests[i].text) + ": " + e.what());
      }
    }
    std::cout << "compared " << report.compared << " inputs with Node: " << report.mismatches.size()
              << " mismatches\n";
    for (const auto& [why, tally] : report.tolerated) {
      std::cout << "  " << tally.count << " known: " << why << "\n";
      for (const auto& e : tally.examples) std::cout << "    " << e << "\n";
    }
    std::ostringstream shown;
    // The failure message shows the first 40 at most; its count still covers them all.
    for (std::size_t i = 0; i < report.mismatches.size() && i < 40; ++i) shown << "\n  " << report.mismatches[i];
    EXPECT_TRUE(report.mismatches.empty()) << report.mismatches.size() << " mismatches:" << shown.str();
  }

  std::optional<std::string> node_;
};

TEST_F(UrlDifferential, HandPickedUrlsMatchNode) {
  std::vector<OracleRequest> requests;
  for (auto& s : hand_picked_urls()) requests.push_back({Kind::url, s, std::nullopt});
  run(requests);
}

TEST_F(UrlDifferential, RelativeReferencesMatchNode) {
  const std::vector<std::string> bases = {"https://h/a/b?q#f", "file:///C:/dir/file", "sc://h/a/b", "sc:opaque",
                                          "https://u:p@h:8443/a/", "file://host/share/x"};
  const std::vector<std::string> inputs = {
      "", "x", "../x", "./x", "/x", "//x", "\\\\x", "?y", "#z", "https:x", "http:x", "file:x", "C:/x", "/C:/x",
      "..", "../../../..", ";x", "%2e%2e/x", "sc:x", "\\x", "//", "///x", "?", "#", "x?#", "/..//x", "C|", "D:",
      "file:", "https:", "//[::1]:99/x", "https://other/", " ../x ", "\t#z"};
  // The 6 bases and 34 references give 204 fixed pairs, so each reference meets special, file,
  // plain and opaque bases. The mutated ones follow in the same batch.
  std::vector<OracleRequest> requests;
  for (const auto& b : bases)
    for (const auto& i : inputs) requests.push_back({Kind::url, i, b});
  std::mt19937 rng(20240611);
  // Bases are taken in turn, so each gets 500 of the 3000 mutated references.
  for (int n = 0; n < 3000; ++n)
    requests.push_back({Kind::url, mutate(rng, inputs), bases[static_cast<std::size_t>(n) % bases.size()]});
  run(requests);
}

TEST_F(UrlDifferential, RandomMutationsMatchNode) {
  const auto seeds = hand_picked_urls();
  std::mt19937 rng(1105);
  std::vector<OracleRequest> requests;
  // All 20,000 inputs go to a single child process; starting Node for each would cost far more
  // than the parsing.
  for (int n = 0; n < 20000; ++n) requests.push_back({Kind::url, mutate(rng, seeds), std::nullopt});
  run(requests);
}

TEST_F(UrlDifferential, FormDecodingMatchesNode) {
  std::vector<OracleRequest> requests;
  auto forms = hand_picked_forms();
  for (const auto& url : hand_picked_urls()) {
    auto q = url.find('?');
    if (q != std::string::npos) forms.push_back(url.substr(q + 1));
  }
  for (const auto& f : forms) requests.push_back({Kind::form, f, std::nullopt});
  // Many pieces are fragments that gain a meaning only when joined: "%C3" then "%A9" makes one
  // character, and "%2" then "b" makes an encoded plus. Raw bytes appear only as whole characters,
  // since ask_node cannot encode broken UTF-8.
  const std::vector<std::string> pieces = {"a", "b", "=", "&", "+", "%", "%2", "%20", "%3D", "%26", "%2B", "%C3",
                                           "%A9", "%C3%A9", "%FF", "%E2%82", "%F0%9F%98%80", "%ED%A0%80", "%C0%AF",
                                           "%00", "%0A", "%7F", "\xc3\xa9", "\xf0\x9f\x98\x80", "?", "#", " ", ";",
                                           "%F4%90%80%80", "%E0%80%80", "%F0%80", "%80", "%BF%BF"};
  std::mt19937 rng(5102);
  for (int n = 0; n < 5000; ++n) {
    std::string s;
    // Zero is allowed, so the empty form comes up as well; the longest has twelve pieces.
    std::size_t len = std::uniform_int_distribution<std::size_t>(0, 12)(rng);
    for (std::size_t i = 0; i < len; ++i) s += pieces[std::uniform_int_distribution<std::size_t>(0, pieces.size() - 1)(rng)];
    requests.push_back({Kind::form, s, std::nullopt});
  }
  run(requests);
}

}  // namespace
}  // namespace brindle::links
