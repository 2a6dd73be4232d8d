/*
 * Turns chat text into audio: clean_text reduces raw input to bounded plain words, synthesize has
 * espeak-ng speak them into a Pcm, and wav_file and base64 package the result. espeak-ng delivers
 * samples through a callback without a user pointer here, so the running synthesis publishes its
 * buffer, limit and cancel flag in g_sink. That global, the cached sample rate and the selected
 * voice are shared state, touched only while espeak_lock is held.
 */
#include "tts/speech.h"

#include <espeak-ng/speak_lib.h>

#include <algorithm>
#include <cmath>
#include <mutex>

#include <openssl/evp.h>

namespace vey::tts {

namespace {

// Longest audio one request may produce (300 characters at the slowest rate
// stay well below it); beyond it the synthesis is treated as failed.
constexpr std::size_t kMaxSeconds = 180;

// A function-local static is built on first use, so the lock is ready whatever the order of static
// initialisation.
std::mutex& espeak_lock() {
  static std::mutex lock;
  return lock;
}

// Set only while a synthesis runs, under espeak_lock.
struct Sink {
  std::vector<std::int16_t>* samples = nullptr;
  const std::atomic<bool>* cancelled = nullptr;
  std::size_t limit = 0;
  bool overflow = false;
};
Sink g_sink;

int on_samples(short* wav, int count, espeak_EVENT*) {
  // Returning 1 tells espeak-ng to stop; the partial samples are dropped by synthesize.
  if (g_sink.cancelled && g_sink.cancelled->load()) return 1;
  if (wav && count > 0 && g_sink.samples) {
    // A chunk that would cross the limit is refused whole, and the flag lets synthesize report
    // Failed instead of returning cut audio.
    if (g_sink.samples->size() + static_cast<std::size_t>(count) > g_sink.limit) {
      g_sink.overflow = true;
      return 1;
    }
    g_sink.samples->insert(g_sink.samples->end(), wav, wav + count);
  }
  return 0;
}

// Sample rate once initialised, -1 when espeak-ng or its data are missing.
int g_sample_rate = 0;

// Call with espeak_lock held. A failure is stored as -1, which is no longer 0, so a missing
// runtime is not tried again until the process restarts.
int ensure_initialised() {
  if (g_sample_rate == 0) {
    const int rate = espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, nullptr, espeakINITIALIZE_DONT_EXIT);
    g_sample_rate = rate > 0 ? rate : -1;
    if (rate > 0) espeak_SetSynthCallback(on_samples);
  }
  return g_sample_rate;
}

// Expects a valid code point, as next_char yields. U+20AC takes the three-byte branch and becomes
// E2 82 AC.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// Decodes one UTF-8 character at `at`; nullopt (and one byte consumed) when invalid.
std::optional<char32_t> next_char(std::string_view text, std::size_t& at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  // `at` must be inside the text; the callers' loop condition ensures it.
  const unsigned char lead = byte(at);
  std::size_t length = 0;
  char32_t c = 0;
  if (lead < 0x80) {
    ++at;
    return lead;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, c = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, c = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, c = lead & 0x07;
  } else {
    ++at;
    return std::nullopt;
  }
  if (at + length > text.size()) {
    // Skipping one byte rather than the claimed length lets decoding resume at a valid character
    // right after a broken lead.
    ++at;
    return std::nullopt;
  }
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) {
      ++at;
      return std::nullopt;
    }
    c = (c << 6) | (byte(at + i) & 0x3F);
  }
  // Overlong forms would give one character several spellings: E0 80 AF decodes to 0x2F, below
  // 0x800, and is rejected. Surrogates are refused too.
  const bool overlong = (length == 3 && c < 0x800) || (length == 4 && c < 0x10000);
  if (overlong || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    ++at;
    return std::nullopt;
  }
  at += length;
  return c;
}

// NUL counts as a space here, so cleaned text holds none and cannot end early when passed as a C
// string.
bool is_space(char32_t c) {
  return c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F) || c == 0x2028 || c == 0x2029 || c == ' ' ||
         c == 0xA0 || c == 0xFEFF;
}

void put_le(std::string& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

}  // namespace

bool speech_runtime_available() {
  std::lock_guard lock(espeak_lock());
  return ensure_initialised() > 0;
}

bool speech_voice_available(const std::string& name) {
  std::lock_guard lock(espeak_lock());
  // Every synthesis selects its own voice first, so this choice lingers harmlessly.
  return ensure_initialised() > 0 && espeak_SetVoiceByName(name.c_str()) == EE_OK;
}

std::expected<Pcm, SpeechError> synthesize(const SpeechRequest& request, const std::atomic<bool>& cancelled) {
  if (request.variant >= request.voice.variants.size()) return std::unexpected(SpeechError::VoiceMissing);
  const VoiceVariant& variant = request.voice.variants[request.variant];
  std::lock_guard lock(espeak_lock());
  // The wait for the lock can last a whole synthesis, so a request cancelled meanwhile ends before
  // any work.
  if (cancelled.load()) return std::unexpected(SpeechError::Cancelled);
  const int sample_rate = ensure_initialised();
  if (sample_rate <= 0) return std::unexpected(SpeechError::RuntimeMissing);

  // espeak-ng takes a voice variant after a plus sign: voice "fr" with variant "f2" is selected as
  // "fr+f2".
  const std::string name =
      variant.variant.empty() ? request.voice.espeak_voice : request.voice.espeak_voice + "+" + variant.variant;
  if (espeak_SetVoiceByName(name.c_str()) != EE_OK) return std::unexpected(SpeechError::VoiceMissing);
  // Speed and pitch follow the studio's scale: 50 is the voice's own, 0 half
  // the rate, 100 twice the rate; pitch moves the voice's own by ±50.
  const double factor = std::pow(2.0, (std::clamp(request.speed, 0, 100) - 50) / 50.0);
  // With a voice rate of 160, speed 75 gives 160 × 2^0.5, rounded to 226; the clamp then keeps it
  // within espeak-ng's own range.
  const int rate = std::clamp(static_cast<int>(std::lround(variant.rate * factor)), espeakRATE_MINIMUM, espeakRATE_MAXIMUM);
  // A voice pitch of 40 with a request of 70 gives 60; 80 with 100 would give 130 and is held at
  // 100.
  const int pitch = std::clamp(variant.pitch + std::clamp(request.pitch, 0, 100) - 50, 0, 100);
  espeak_SetParameter(espeakRATE, rate, 0);
  espeak_SetParameter(espeakPITCH, pitch, 0);
  espeak_SetParameter(espeakRANGE, variant.range, 0);
  espeak_SetParameter(espeakPUNCTUATION, espeakPUNCT_NONE, 0);

  Pcm pcm;
  pcm.sample_rate = sample_rate;
  // Must be set before espeak_Synth, which calls on_samples during the call in synchronous mode.
  // At 22050 Hz the limit is 3,969,000 samples.
  g_sink = Sink{&pcm.samples, &cancelled, static_cast<std::size_t>(sample_rate) * kMaxSeconds, false};
  // Plain UTF-8 text: no espeakSSML and no espeakPHONEMES, so markup and
  // phoneme brackets in a chat message are read as words, never obeyed.
  const espeak_ERROR status = espeak_Synth(request.text.c_str(), request.text.size() + 1, 0, POS_CHARACTER, 0,
                                           espeakCHARS_UTF8, nullptr, nullptr);
  const bool overflow = g_sink.overflow;
  // Clears the pointers to this call's locals before they go out of scope; the overflow flag is
  // saved first.
  g_sink = Sink{};
  // Tested before the status, so a stopped synthesis reports Cancelled rather than Failed, and
  // audio finished just as the flag was set is dropped.
  if (cancelled.load()) {
    espeak_Cancel();
    return std::unexpected(SpeechError::Cancelled);
  }
  if (status != EE_OK || overflow) {
    espeak_Cancel();
    return std::unexpected(SpeechError::Failed);
  }
  return pcm;
}

std::string clean_text(std::string_view text, std::size_t max_chars) {
  std::string out;
  std::size_t count = 0;
  bool pending_space = false;
  std::size_t at = 0;
  while (at < text.size() && count < max_chars) {
    const auto c = next_char(text, at);
    if (!c) continue;
    if (is_space(*c)) {
      // Leading white space is dropped because nothing has been written yet; later runs are only
      // remembered until a visible character follows, so none trails.
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) {
      // The space counts as a character and is written only if another fits after it: "a b" cut to
      // 2 gives "a", not "a" and a space.
      if (++count >= max_chars) break;
      out.push_back(' ');
      pending_space = false;
    }
    append_utf8(out, *c);
    ++count;
  }
  return out;
}

std::string wav_file(const Pcm& pcm) {
  const std::uint32_t data_bytes = static_cast<std::uint32_t>(pcm.samples.size() * 2);
  std::string out;
  out.reserve(44 + data_bytes);
  out += "RIFF";
  // The RIFF size leaves out its own 8-byte tag and size field: 44 header bytes minus 8. For 22050
  // samples, data is 44100 bytes and this field 44136.
  put_le(out, 36 + data_bytes, 4);
  out += "WAVE";
  out += "fmt ";
  put_le(out, 16, 4);                       // size of the format chunk
  put_le(out, 1, 2);                        // PCM
  put_le(out, 1, 2);                        // mono
  put_le(out, static_cast<std::uint32_t>(pcm.sample_rate), 4);
  put_le(out, static_cast<std::uint32_t>(pcm.sample_rate) * 2, 4);  // bytes per second
  put_le(out, 2, 2);                        // bytes per frame
  put_le(out, 16, 2);                       // bits per sample
  out += "data";
  put_le(out, data_bytes, 4);
  for (const std::int16_t sample : pcm.samples) put_le(out, static_cast<std::uint16_t>(sample), 2);
  return out;
}

std::string base64(std::string_view bytes) {
  // Each group of up to 3 bytes becomes 4 characters, so 5 bytes need 8. EVP_EncodeBlock also
  // writes a NUL, which lands on the string's own terminator.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                      reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(written > 0 ? static_cast<std::size_t>(written) : 0);
  return out;
}

}  // namespace vey::tts
