#include "engine/engine_commands.h"
#include "main/command_failure.h"

#include "ipc/errors.h"
#include "main/engine_road.h"
#include "ipc/message_checks.h"
#include "ipc/request_line.h"
#include "links/checks/auth_link.h"
#include "main/texts.h"
#include "windows/permissions.h"

namespace brindle {

namespace {

#define TRY_ARG(var, expr)                                  \
  auto var = (expr);                                        \
  if (!var) return std::unexpected(std::move(var.error()))

// The sign-in was refused on our side: the engine must drop its half-started
// sign-in before the page hears about it. Its own answer changes nothing.
void cancel_sign_in(Services& s) { (void)ask_engine(s, "auth_cancel", nlohmann::json::object()); }

// "auth_begin" answers with the platform's authorisation page. The link goes
// to the user's browser only after the sign-in link rules, and never back to
// the page nor into any log.
CommandResult begin_sign_in(Services& s, const nlohmann::json& reply) {
  const auto& link = ipc::member(reply, "authorization_url");
  if (!link.is_string()) return fail(texts::auth_link_missing);
  const auto& text = link.get_ref<const std::string&>();
  if (!links::check_authorization_link(text)) {
    cancel_sign_in(s);
    return std::unexpected(links::auth_link_error());
  }
  const bool opened = s.desktop && s.desktop->open_uri(text).has_value();
  if (!opened) {
    cancel_sign_in(s);
    return fail(texts::browser_open_failed);
  }
  return nlohmann::json{{"started", true}};
}

CommandResult scoped_engine_request(Services& s, const Call& call, std::string_view scope, const char* operation) {
  TRY_ARG(data, Args(call).value("data"));
  if (auto checked = ipc::check_request_payload(*data); !checked) return std::unexpected(checked.error());
  const auto& action = ipc::member(*data, "action");
  if (!action.is_string()) return fail(texts::action_missing);
  if (auto ok = authorize_window(call.label, scope, action.get_ref<const std::string&>()); !ok)
    return std::unexpected(ok.error());
  return ask_engine(s, operation, *data);
}

}  // namespace

CommandResult engine_request(Services& s, const Call& call) {
  Args args(call);
  TRY_ARG(operation, args.text("operation"));
  TRY_ARG(data, args.value("data"));
  if (auto ok = authorize_window(call.label, "engine", *operation); !ok) return std::unexpected(ok.error());
  const bool sign_in = *operation == "auth_begin";
  auto reply = ask_engine(s, *operation, *data);
  if (!reply || !sign_in) return reply;
  return begin_sign_in(s, *reply);
}

CommandResult follow_request(Services& s, const Call& call) {
  return scoped_engine_request(s, call, "follow", "follow_overlay");
}

CommandResult follow_alert_request(Services& s, const Call& call) {
  return scoped_engine_request(s, call, "follow_alerts", "follow_alerts");
}

}  // namespace brindle
