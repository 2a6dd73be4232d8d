#include "simulation/simulation_command.h"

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

CommandResult simulation_request(Services&, const Call& call) {
  TRY_ARG(data, Args(call).value("data"));
  if (call.label != "main" && call.label != "simulation") return fail(texts::simulation_forbidden);
  return fail(texts::not_yet_available);
}

}  // namespace brindle
