/*
 * Bodies that read their arguments, then check the label of the calling window, then answer with a
 * fixed refusal. The first failure wins, so where arguments are read, a malformed call gets its
 * argument error whichever window sent it. Windows are judged either by authorize_window, with a
 * scope and an action, or by comparing the label directly.
 */
#include "main/command_bodies.h"

#include "ipc/errors.h"
#include "main/texts.h"
#include "windows/permissions.h"

// Argument extraction and window rules are in force for every command; the
// work behind the engine, simulation, file and update commands arrives with
// those links.

namespace brindle {

namespace {

std::unexpected<std::string> fail(std::string_view text) { return std::unexpected(std::string(text)); }
std::unexpected<std::string> engine_unavailable() {
  return std::unexpected(ipc::format_ipc_error(ipc::code::unavailable, ipc::text::engine_unavailable));
}

// Expands to two statements: it declares `var` in the enclosing scope and returns from the
// function on failure. It therefore cannot be the body of an unbraced if, and `var` stays an
// expected that is read as *var.
#define TRY_ARG(var, expr)                                  \
  auto var = (expr);                                        \
  if (!var) return std::unexpected(std::move(var.error()))

}  // namespace

CommandResult engine_request(Services&, const Call& call) {
  Args args(call);
  TRY_ARG(operation, args.text("operation"));
  TRY_ARG(data, args.value("data"));
  if (auto ok = authorize_window(call.label, "engine", *operation); !ok) return std::unexpected(ok.error());
  return engine_unavailable();
}

namespace {
// The action comes out of `data` itself. Anything but a string there counts as an empty action, so
// {"action": 5} and [] are both authorized as "" rather than refused as bad arguments.
CommandResult scoped_engine_request(const Call& call, std::string_view scope) {
  // The temporary Args is gone after this statement, which is fine because value() returns a copy.
  TRY_ARG(data, Args(call).value("data"));
  // The contains test must come before the [] lookup, which would otherwise insert a null "action"
  // into the object.
  std::string action = data->is_object() && data->contains("action") && (*data)["action"].is_string()
                           ? (*data)["action"].get<std::string>()
                           : std::string();
  if (auto ok = authorize_window(call.label, scope, action); !ok) return std::unexpected(ok.error());
  return engine_unavailable();
}
}  // namespace

CommandResult viewer_request(Services&, const Call& call) { return scoped_engine_request(call, "viewer"); }
CommandResult follow_request(Services&, const Call& call) { return scoped_engine_request(call, "follow"); }
CommandResult follow_alert_request(Services&, const Call& call) {
  return scoped_engine_request(call, "follow_alerts");
}

CommandResult simulation_request(Services&, const Call& call) {
  TRY_ARG(data, Args(call).value("data"));
  if (call.label != "main" && call.label != "simulation") return fail(texts::simulation_forbidden);
  return fail(texts::not_yet_available);
}

CommandResult export_logs(Services&, const Call& call) {
  // An absent or null language passes; a number or an object is refused before the window is
  // looked at.
  TRY_ARG(language, Args(call).optional_text("language"));
  if (auto ok = authorize_window(call.label, "export_logs", ""); !ok) return std::unexpected(ok.error());
  return engine_unavailable();
}

CommandResult interaction_file(Services&, const Call& call) {
  Args args(call);
  TRY_ARG(action, args.text("action"));
  TRY_ARG(language, args.optional_text("language"));
  if (call.label != "main") return std::unexpected(ipc::forbidden_error());
  return engine_unavailable();
}

// Reads no argument, so the window is the only thing that decides between the two refusals.
CommandResult export_gifts_png(Services&, const Call& call) {
  if (call.label != "main") return std::unexpected(ipc::forbidden_error());
  return fail(texts::not_yet_available);
}

CommandResult overlay_link(Services&, const Call& call) {
  Args args(call);
  // Both arguments are needed before the label is compared; when both are missing, the error names
  // `action`.
  TRY_ARG(action, args.text("action"));
  TRY_ARG(link, args.text("link"));
  if (call.label != "main" && call.label != "overlay-last-follow") return fail(texts::overlay_forbidden);
  return fail(texts::not_yet_available);
}

CommandResult copy_follow_alert_link(Services&, const Call& call) {
  TRY_ARG(link, Args(call).text("link"));
  if (call.label != "overlay-follow-alerts") return std::unexpected(ipc::forbidden_error());
  return fail(texts::not_yet_available);
}

CommandResult app_update(Services&, const Call& call) {
  TRY_ARG(action, Args(call).text("action"));
  if (call.label != "main") return fail(texts::update_forbidden);
  return fail(texts::not_yet_available);
}

}  // namespace brindle
