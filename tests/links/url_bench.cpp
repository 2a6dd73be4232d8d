// How long a link check's parsing takes: the sign-in link, an overlay link,
// an internationalised host (the libidn2 road) and the form decoding of a
// long query. Run by hand; nothing here fails a build.
#include <benchmark/benchmark.h>

#include <string>

#include "links/form_urlencoded.h"
#include "links/url.h"

namespace {

const std::string kAuthLink =
    "https://www.tiktok.com/v2/auth/authorize/?client_key=abc&response_type=code&scope=user.info.basic"
    "&redirect_uri=http%3A%2F%2F127.0.0.1%3A53123%2Fcallback%2F&state=AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"
    "&code_challenge=0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef&code_challenge_method=S256";
const std::string kOverlayLink =
    "https://overlay.example.com/overlays/last-follow/overlay?streamer=some.user_1&token=ovl_"
    "AbCdEfGhIjKlMnOpQrStUvWxYz0123456789-_abcde&title=Merci%20!&titleColor=%23ffcc00&x=0.5&y=0.25";

void BM_ParseAuthLink(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(brindle::links::parse_url(kAuthLink));
}
BENCHMARK(BM_ParseAuthLink);

void BM_ParseOverlayLink(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(brindle::links::parse_url(kOverlayLink));
}
BENCHMARK(BM_ParseOverlayLink);

void BM_ParseInternationalHost(benchmark::State& state) {
  const std::string link = "https://b\xc3\xbc" "cher.example/overlay?x=1";
  for (auto _ : state) benchmark::DoNotOptimize(brindle::links::parse_url(link));
}
BENCHMARK(BM_ParseInternationalHost);

void BM_FormDecodeAuthQuery(benchmark::State& state) {
  const std::string query = kAuthLink.substr(kAuthLink.find('?') + 1);
  for (auto _ : state) benchmark::DoNotOptimize(brindle::links::parse_form_urlencoded(query));
}
BENCHMARK(BM_FormDecodeAuthQuery);

}  // namespace

BENCHMARK_MAIN();
