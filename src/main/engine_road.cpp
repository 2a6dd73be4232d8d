/*
 * Passes an operation and its data to the engine function held in Services, or answers
 * "unavailable" when none is set.
 */
#include "main/engine_road.h"

#include "ipc/errors.h"

namespace brindle {

std::expected<nlohmann::json, std::string> ask_engine(Services& s, const std::string& operation,
                                                      const nlohmann::json& data) {
  if (!s.engine_call)
    return std::unexpected(ipc::format_ipc_error(ipc::code::unavailable, ipc::text::engine_unavailable));
  return s.engine_call(operation, data);
}

}  // namespace brindle
