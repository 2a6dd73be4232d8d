/*
 * Checks that request data is an object of bounded size, and separately wraps data, id and
 * operation into one JSON line; request_line repeats neither test, so check_request_payload has to
 * run first.
 */
#include "ipc/request_line.h"

#include "ipc/errors.h"
#include "ipc/json_limits.h"

namespace brindle::ipc {

std::expected<void, std::string> check_request_payload(const nlohmann::json& data) {
  if (!data.is_object()) return std::unexpected(format_ipc_error(code::invalid_request, text::data_not_object));
  auto serialised = dump_compact(data);
  if (!serialised) return std::unexpected(format_ipc_error(code::invalid_request, text::data_unserialisable));
  // The limit covers the data alone, without the members request_line adds; exactly 4,194,048
  // bytes still pass.
  if (serialised->size() > MAX_REQUEST_BYTES) return std::unexpected(format_ipc_error(code::too_large, text::too_large));
  return {};
}

std::expected<std::string, std::string> request_line(std::uint64_t id, std::string_view operation,
                                                      const nlohmann::json& data) {
  // nlohmann's objects keep their keys sorted, so the members come out in
  // ascending order at every level.
  nlohmann::json line = nlohmann::json::object();
  line["data"] = data;
  line["id"] = id;
  line["operation"] = std::string(operation);
  line["protocol"] = 1;
  auto text = dump_compact(line);
  if (!text) return std::unexpected(format_ipc_error(code::invalid_request, text::line_unserialisable));
  // JSON escapes line feeds inside strings, so this one marks the end.
  text->push_back('\n');
  return std::move(*text);
}

}  // namespace brindle::ipc
