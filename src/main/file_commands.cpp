#include "main/file_commands.h"

#include "ipc/errors.h"
#include "main/texts.h"
#include "windows/permissions.h"

namespace brindle {

namespace {

std::unexpected<std::string> engine_unavailable() {
  return std::unexpected(ipc::format_ipc_error(ipc::code::unavailable, ipc::text::engine_unavailable));
}

#define TRY_ARG(var, expr)                                  \
  auto var = (expr);                                        \
  if (!var) return std::unexpected(std::move(var.error()))

}  // namespace

CommandResult export_logs(Services&, const Call& call) {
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

}  // namespace brindle
