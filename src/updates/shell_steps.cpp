#include "updates/shell_steps.h"

#include "ipc/errors.h"

namespace brindle::updates {

std::expected<nlohmann::json, std::string> call_engine(Services& s, const std::string& operation,
                                                       const nlohmann::json& data) {
  if (!s.engine_call) return std::unexpected(ipc::format_ipc_error(ipc::code::unavailable, ipc::text::engine_unavailable));
  return s.engine_call(operation, data);
}

std::optional<UpdaterSettings> updater_settings(const Services& s) {
  try {
    return s.context->updater();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void before_update_exit(Services& s) {
  if (s.shutdown_hooks.stop_simulation) s.shutdown_hooks.stop_simulation();
  if (s.shutdown_hooks.stop_engine) s.shutdown_hooks.stop_engine();
}

}  // namespace brindle::updates
