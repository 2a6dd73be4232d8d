// "tts_voices": the local voices, served by the voice service. Its long jobs
// answer the request themselves, so this may return the discarded marker
// that tells handle() to send nothing now.
#include "engine.h"
#include "tts/voice_service.h"

namespace vey {

Engine::Result Engine::op_tts_voices(const json& data) {
  auto answer = voices_->handle(serving_id_, data);
  if (!answer) return json(json::value_t::discarded);
  return std::move(*answer);
}

}  // namespace vey
