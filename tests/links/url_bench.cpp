// How long a link check's parsing takes: the sign-in link, an overlay link,
// an internationalised host (the UTS #46 road), hosts with one huge label
// (the time must grow in step with the length: see the fitted complexity),
// and the form decoding of a long query. Run by hand; nothing here fails a
// build.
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

// One label of `length` bytes in each form a host can take it: an A-label
// ("xn--" and Punycode: refused past its bound without decoding further),
// ideographs spread far apart (refused past ICU's bound on labels to encode),
// and plain ASCII (kept, at any length). Run up to 1 MB; the complexity line
// benchmark prints should read O(N).
std::string huge_label(int kind, std::size_t length) {
  if (kind == 0) return "xn--td" + std::string(length - 6, 'a');
  if (kind == 2) return std::string(length, 'a');
  std::string out;
  for (char32_t i = 0; out.size() + 3 <= length; ++i) {
    char32_t cp = 0x4E00 + (i * 7919) % 20000;
    out += {static_cast<char>(0xE0 | (cp >> 12)), static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
            static_cast<char>(0x80 | (cp & 0x3F))};
  }
  return out;
}

void BM_ParseHugeLabel(benchmark::State& state) {
  const auto length = static_cast<std::size_t>(state.range(1));
  const std::string link = "https://" + huge_label(static_cast<int>(state.range(0)), length) + ".example/overlay";
  for (auto _ : state) benchmark::DoNotOptimize(brindle::links::parse_url(link));
  state.SetComplexityN(state.range(1));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(1));
}
BENCHMARK(BM_ParseHugeLabel)->ArgNames({"kind", "bytes"})->ArgsProduct({{0}, {1 << 14, 1 << 16, 1 << 18, 1 << 20}})->Complexity();
BENCHMARK(BM_ParseHugeLabel)->ArgNames({"kind", "bytes"})->ArgsProduct({{1}, {1 << 14, 1 << 16, 1 << 18, 1 << 20}})->Complexity();
BENCHMARK(BM_ParseHugeLabel)->ArgNames({"kind", "bytes"})->ArgsProduct({{2}, {1 << 14, 1 << 16, 1 << 18, 1 << 20}})->Complexity();

void BM_FormDecodeAuthQuery(benchmark::State& state) {
  const std::string query = kAuthLink.substr(kAuthLink.find('?') + 1);
  for (auto _ : state) benchmark::DoNotOptimize(brindle::links::parse_form_urlencoded(query));
}
BENCHMARK(BM_FormDecodeAuthQuery);

}  // namespace

BENCHMARK_MAIN();
