/*
 * Runs one named page operation for the calling window and answers with JSON or a French refusal
 * sentence. run_page_operation turns loosely typed arguments into checked values, then acts on the
 * shell through PageSide alone. Operations with nothing to report answer null, and a name that
 * matches no branch falls through to the last refusal.
 */
#include "host/bridge_page_ops.h"

#include <array>

namespace brindle {

bool is_shell_event(std::string_view event) {
  static constexpr std::array<std::string_view, 4> kShellEvents{"engine:event", "viewer:busy", "simulation:state",
                                                                 "app:update-progress"};
  for (auto name : kShellEvents)
    if (event == name) return true;
  return false;
}

std::expected<nlohmann::json, std::string> run_page_operation(std::string_view operation, std::string_view label,
                                                             const nlohmann::json& args, PageSide& side,
                                                             const AppIdentity& app) {
  const std::string op(operation);
  // A missing key, a value of another type or arguments that are not an object all read as an
  // empty string, so window.set_title without a title sets an empty one.
  auto text = [&](const char* key) {
    return args.is_object() && args.contains(key) && args[key].is_string() ? args[key].get<std::string>()
                                                                            : std::string();
  };
  // An absent payload is passed on as JSON null.
  const nlohmann::json payload = args.is_object() && args.contains("payload") ? args["payload"] : nlohmann::json();

  if (op == "event.emit" || op == "event.emit_to") {
    const std::string event = text("event");
    if (event.empty()) return std::unexpected("Opération de page « " + op + " » : nom d’événement manquant.");
    // The shell's own names are refused before anything is pushed, so handlers for them never run
    // on a page's word.
    if (is_shell_event(event))
      return std::unexpected("Opération de page « " + op + " » refusée : « " + event +
                             " » est un événement de l’application.");
    // No target means every window. For emit_to a missing label becomes an empty string, which is
    // still a target and not a broadcast.
    std::optional<std::string> target;
    if (op == "event.emit_to") target = text("label");
    side.push(target, event, payload, std::string(label));
    return nullptr;
  }
  if (op == "event.listen") {
    const std::string event = text("event");
    if (event.empty()) return std::unexpected("Opération de page « " + op + " » : nom d’événement manquant.");
    return side.listen(event);
  }
  if (op == "event.unlisten") {
    // Only a JSON integer will do: 3 passes, while 3.0 and "3" are refused.
    if (!args.is_object() || !args.contains("id") || !args["id"].is_number_integer())
      return std::unexpected("Opération de page « " + op + " » : abonnement manquant.");
    side.unlisten(args["id"].get<long long>());
    return nullptr;
  }
  if (op == "app.name") return app.name;
  if (op == "app.version") return app.version;
  if (op == "app.identifier") return app.identifier;
  if (op == "window.title") return side.title();
  if (op == "window.theme") return side.theme();
  if (op == "window.set_title") {
    side.set_title(text("title"));
    return nullptr;
  }
  if (op == "window.set_theme") {
    // The answer is what GTK prefers once asked, read back from it, so that a
    // caller can tell whether the native parts follow; another theme name
    // changes nothing.
    const std::string theme = text("theme");
    if (theme == "dark" || theme == "light") side.set_theme(theme);
    return nlohmann::json{{"theme", side.theme()}};
  }
  if (op == "window.toggle_maximize") {
    side.toggle_maximize();
    return nullptr;
  }
  return std::unexpected("Opération de page « " + op + " » inconnue.");
}

}  // namespace brindle
