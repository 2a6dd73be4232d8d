/*
 * Builds the error texts from the constants in the header; the functions hold no state and return
 * a fresh string each time.
 */
#include "ipc/errors.h"

#include <cstring>

namespace brindle::ipc {

std::string format_ipc_error(std::string_view code, std::string_view message) {
  std::string out;
  // The 3 covers the two brackets and the space, so the appends below need no second allocation.
  out.reserve(code.size() + message.size() + 3);
  out += '[';
  out += code;
  out += "] ";
  out += message;
  return out;
}

std::string engine_start_error(int os_error) {
  std::string out(start_text::spawn_failed_prefix);
  out += std::strerror(os_error);
  out += " (os error " + std::to_string(os_error) + ")";
  return out;
}

std::string forbidden_error() { return format_ipc_error(code::forbidden, text::forbidden); }
std::string invalid_response_error() { return format_ipc_error(code::invalid_response, text::response_incompatible); }

}  // namespace brindle::ipc
