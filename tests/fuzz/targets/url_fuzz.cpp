// The URL parser, alone and resolving against a few kinds of base. Every URL
// it accepts must serialise to printable ASCII, and that serialisation must
// parse again to the very same URL with the very same serialisation: the
// link rules compare parsed URLs, and a link the studio hands on is read
// again by a browser, so a parse that does not survive its own output would
// let the two disagree about where a link leads.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "links/url.h"

namespace {

using brindle::links::parse_url;
using brindle::links::Url;

const std::array<Url, 4>& bases() {
  static const std::array<Url, 4> kBases = [] {
    std::array<Url, 4> out;
    const std::array<std::string_view, 4> texts = {
        "https://user:pw@example.com:8443/dir/file?q=1#frag",
        "file:///C:/dir/file",
        "sc://host/dir/x?y",
        "sc:opaque?q",
    };
    for (std::size_t i = 0; i < texts.size(); ++i) {
      auto url = parse_url(texts[i]);
      FUZZ_CHECK(url.has_value());
      out[i] = *url;
    }
    return out;
  }();
  return kBases;
}

// What every URL record the standard's parser produces looks like.
void check_shape(const Url& url) {
  using brindle::links::default_port;
  FUZZ_CHECK(!url.scheme.empty());
  if (url.is_special() && url.scheme != "file") FUZZ_CHECK(url.host.has_value() && !url.host->empty());
  if (url.scheme == "file") {
    FUZZ_CHECK(url.host.has_value() && url.username.empty() && url.password.empty() && !url.port);
  }
  if (!url.username.empty() || !url.password.empty() || url.port) FUZZ_CHECK(url.host && !url.host->empty());
  if (url.port) FUZZ_CHECK(url.port != default_port(url.scheme));
  if (url.opaque_path) {
    FUZZ_CHECK(!url.host.has_value() && !url.is_special());
  } else {
    FUZZ_CHECK(url.path.empty() || url.path.front() == '/');
    if (url.is_special()) FUZZ_CHECK(!url.path.empty());
  }
}

void check_round_trip(std::string_view input, const Url& url) {
  check_shape(url);
  const std::string href = url.href();
  for (unsigned char c : href) FUZZ_CHECK(c >= 0x20 && c < 0x7F);
  const auto again = parse_url(href);
  if (!again || *again != url || again->href() != href) {
    std::fprintf(stderr, "input: %.*s\nhref:  %s\nagain: %s\n", static_cast<int>(input.size()), input.data(),
                 href.c_str(), again ? again->href().c_str() : "(refused)");
    FUZZ_CHECK(!"the serialisation parses back to the same URL");
  }
  // An absolute serialisation does not depend on a base.
  for (const auto& base : bases()) {
    const auto resolved = parse_url(href, base);
    FUZZ_CHECK(resolved.has_value() && *resolved == url);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (auto url = parse_url(input)) check_round_trip(input, *url);
  for (const auto& base : bases())
    if (auto url = parse_url(input, base)) check_round_trip(input, *url);
  return 0;
}
