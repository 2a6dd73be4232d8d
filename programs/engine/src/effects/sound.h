#pragma once
// Sounds of the interaction rows, played with GStreamer without blocking the
// caller: each sound is its own pipeline (playbin → volume → sink), so
// several overlap; a thread of this object runs their bus and disposes of
// each pipeline when its sound ends. A volume above 1 amplifies.
#include <functional>
#include <memory>
#include <string>

namespace vey::effects {

class SoundPlayer {
 public:
  using Log = std::function<void(std::string)>;
  // `sink`: a GStreamer bin description of the audio output
  // ("autoaudiosink" for the speakers; tests pass a sink they observe).
  SoundPlayer(std::string sink, Log log);
  ~SoundPlayer();
  SoundPlayer(const SoundPlayer&) = delete;
  SoundPlayer& operator=(const SoundPlayer&) = delete;

  // Starts a sound; returns at once.
  void play(const std::string& path, double volume);
  // Stops every sound playing.
  void stop_all();
  // Sounds playing now.
  std::size_t playing() const;

  static constexpr std::size_t kMaxSounds = 32;

  struct Impl;  // sound.cpp

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace vey::effects
