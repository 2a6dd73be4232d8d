// Local voice synthesis speed (a benchmark, not a test): a 20-word French
// sentence spoken with the espeak-ng voice the packs use, as "synthesize"
// does it (synthesis, WAV, base64). Prints the real-time factor (seconds of
// audio per second of compute; goal: above 10) and the time to first audio,
// which for a whole-WAV reply is the time to the finished file.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "tts/speech.h"

namespace {

using Clock = std::chrono::steady_clock;

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  vey::tts::SpeechRequest request;
  request.voice.espeak_voice = "fr";
  request.voice.variants.push_back({});
  request.text = vey::tts::clean_text(
      "Bonjour à tous et merci d’être venus si nombreux ce soir, installez-vous bien confortablement car le live "
      "commence maintenant ensemble.");
  std::atomic<bool> cancelled{false};

  // The first call also loads espeak-ng's data: measured apart.
  const auto cold_start = Clock::now();
  const auto cold = vey::tts::synthesize(request, cancelled);
  const double cold_ms = std::chrono::duration<double, std::milli>(Clock::now() - cold_start).count();
  if (!cold) {
    std::printf("tts_bench: espeak-ng is not available (error %d)\n", static_cast<int>(cold.error()));
    return 0;
  }

  std::vector<double> factors, first_audio_ms;
  double audio_seconds = 0;
  for (int i = 0; i < rounds; ++i) {
    const auto start = Clock::now();
    const auto pcm = vey::tts::synthesize(request, cancelled);
    const std::string encoded = vey::tts::base64(vey::tts::wav_file(*pcm));
    const double compute = std::chrono::duration<double>(Clock::now() - start).count();
    audio_seconds = static_cast<double>(pcm->samples.size()) / pcm->sample_rate;
    factors.push_back(audio_seconds / compute);
    first_audio_ms.push_back(compute * 1000);
    if (encoded.empty()) return 1;
  }
  std::printf("tts_bench: 20-word French sentence, %.2f s of audio at %d Hz, %d rounds\n", audio_seconds,
              cold->sample_rate, rounds);
  std::printf("  real-time factor (median): %.1f x  (goal: above 10)\n", median(factors));
  std::printf("  time to first audio (median, whole WAV + base64): %.1f ms\n", median(first_audio_ms));
  std::printf("  first synthesis, espeak-ng data loading included: %.1f ms\n", cold_ms);
  return 0;
}
