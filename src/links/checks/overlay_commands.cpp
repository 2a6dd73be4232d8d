#include "links/checks/overlay_commands.h"

#include "ipc/errors.h"
#include "main/texts.h"
#include "windows/permissions.h"

namespace brindle {

namespace {

std::unexpected<std::string> fail(std::string_view text) { return std::unexpected(std::string(text)); }

#define TRY_ARG(var, expr)                                  \
  auto var = (expr);                                        \
  if (!var) return std::unexpected(std::move(var.error()))

}  // namespace

CommandResult overlay_link(Services&, const Call& call) {
  Args args(call);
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

}  // namespace brindle
