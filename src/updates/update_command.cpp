#include "updates/update_command.h"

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

CommandResult app_update(Services&, const Call& call) {
  TRY_ARG(action, Args(call).text("action"));
  if (call.label != "main") return fail(texts::update_forbidden);
  return fail(texts::not_yet_available);
}

}  // namespace brindle
