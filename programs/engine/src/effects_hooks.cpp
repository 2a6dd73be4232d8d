// Where the interaction rows meet the effects that run them: the engine calls
// these whenever the rows or the switch change, and for the actions of the
// "interactions" operation that act rather than edit.
#include "engine.h"
#include "texts.h"

namespace vey {

void Engine::interactions_changed() {}

json Engine::interaction_effect_members() const { return json{{"active", false}}; }

Engine::Result Engine::interaction_effect_action(const std::string& /*action*/, const json& /*data*/) {
  return std::unexpected(Refusal{"INVALID_DATA", std::string(texts::kErrUnknownOperation)});
}

}  // namespace vey
