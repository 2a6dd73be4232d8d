/*
 * Reads named arguments out of a call whose payload is either JSON or a raw body. The constructor
 * settles which object is searched; the readers look a key up there and return a copy of the
 * value, or an error sentence naming the key, the command and the expected type. An Args keeps a
 * reference to its call, so the call must outlive it.
 */
#include "main/call.h"

namespace brindle {

namespace {
// Searched when the arguments are not an object, so object_ is never null and lookups simply miss.
const nlohmann::json kEmpty = nlohmann::json::object();
}

Args::Args(const Call& call) : call_(call) {
  if (auto* json = std::get_if<nlohmann::json>(&call.args)) object_ = json->is_object() ? json : &kEmpty;
  else object_ = &kEmpty;
}

std::string Args::error(const char* key, const char* expected) const {
  return std::string("Argument `") + key + "` manquant ou invalide pour la commande `" + call_.command +
         "` : " + expected + " attendu.";
}

std::expected<std::string, std::string> Args::text(const char* key) const {
  auto it = object_->find(key);
  if (it == object_->end() || !it->is_string()) return std::unexpected(error(key, "texte"));
  return it->get<std::string>();
}

std::expected<bool, std::string> Args::boolean(const char* key) const {
  auto it = object_->find(key);
  if (it == object_->end() || !it->is_boolean()) return std::unexpected(error(key, "booléen"));
  return it->get<bool>();
}

// A key holding null succeeds here; only a missing key fails.
std::expected<nlohmann::json, std::string> Args::value(const char* key) const {
  auto it = object_->find(key);
  if (it == object_->end()) return std::unexpected(error(key, "valeur JSON"));
  return *it;
}

std::expected<std::optional<std::string>, std::string> Args::optional_text(const char* key) const {
  auto it = object_->find(key);
  if (it == object_->end() || it->is_null()) return std::optional<std::string>{};
  if (!it->is_string()) return std::unexpected(error(key, "texte"));
  return std::optional<std::string>(it->get<std::string>());
}

const RawBody* Args::raw() const { return std::get_if<RawBody>(&call_.args); }

}  // namespace brindle
