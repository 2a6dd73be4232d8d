#include "main/viewer_command.h"

#include "ipc/errors.h"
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

namespace {
CommandResult scoped_engine_request(const Call& call, std::string_view scope) {
  TRY_ARG(data, Args(call).value("data"));
  std::string action = data->is_object() && data->contains("action") && (*data)["action"].is_string()
                           ? (*data)["action"].get<std::string>()
                           : std::string();
  if (auto ok = authorize_window(call.label, scope, action); !ok) return std::unexpected(ok.error());
  return engine_unavailable();
}
}  // namespace

CommandResult viewer_request(Services&, const Call& call) { return scoped_engine_request(call, "viewer"); }

}  // namespace brindle
