#pragma once
// Offline speech with espeak-ng, to 16-bit mono PCM and WAV. espeak-ng keeps
// one global state, so every call into it goes through one lock: syntheses
// run one after the other, whichever thread asks.
#include <atomic>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "tts/voice_pack.h"

namespace vey::tts {

// Chat messages are cut to this many characters before they are spoken; the
// studio never sends longer ones, and it bounds the work one request costs.
inline constexpr std::size_t kMaxSpokenChars = 300;

struct SpeechRequest {
  VoiceManifest voice;
  std::size_t variant = 0;  // index into voice.variants
  std::string text;         // already cleaned (clean_text)
  int speed = 50;           // 0–100, 50 normal
  int pitch = 50;           // 0–100, 50 normal
};

struct Pcm {
  int sample_rate = 0;
  std::vector<std::int16_t> samples;
};

enum class SpeechError { RuntimeMissing, VoiceMissing, Failed, Cancelled };

// True when espeak-ng and its data are present; initialises it once.
bool speech_runtime_available();

// True when espeak-ng has a voice of that name (e.g. "fr", "en-us").
bool speech_voice_available(const std::string& name);

// Speaks the text. `cancelled` is read while samples arrive: setting it ends
// the synthesis within a few milliseconds with SpeechError::Cancelled.
std::expected<Pcm, SpeechError> synthesize(const SpeechRequest& request, const std::atomic<bool>& cancelled);

// The text as plain words: control characters (C0, DEL, C1, line and
// paragraph separators) become spaces, runs of white space one space, cut to
// max_chars characters. Invalid UTF-8 is dropped.
std::string clean_text(std::string_view text, std::size_t max_chars = kMaxSpokenChars);

// A RIFF/WAVE file of 16-bit PCM mono.
std::string wav_file(const Pcm& pcm);

std::string base64(std::string_view bytes);

}  // namespace vey::tts
