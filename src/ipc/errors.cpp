#include "ipc/errors.h"

namespace brindle::ipc {

std::string format_ipc_error(std::string_view code, std::string_view message) {
  std::string out;
  out.reserve(code.size() + message.size() + 3);
  out += '[';
  out += code;
  out += "] ";
  out += message;
  return out;
}

std::string forbidden_error() { return format_ipc_error(code::forbidden, text::forbidden); }
std::string invalid_response_error() { return format_ipc_error(code::invalid_response, text::response_incompatible); }

}  // namespace brindle::ipc
