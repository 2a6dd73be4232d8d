#include "gifts/png_export.h"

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

CommandResult export_gifts_png(Services&, const Call& call) {
  if (call.label != "main") return std::unexpected(ipc::forbidden_error());
  return fail(texts::not_yet_available);
}

}  // namespace brindle
