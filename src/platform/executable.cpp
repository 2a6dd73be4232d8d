/*
 * Reads the kernel's link to the running binary and returns failures as text, without throwing
 * filesystem_error.
 */
#include "platform/executable.h"

#include <system_error>

namespace brindle::platform {

std::expected<std::filesystem::path, std::string> executable_path() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  // ENOENT, for example, ends in "(os error 2)".
  if (ec) return std::unexpected(ec.message() + " (os error " + std::to_string(ec.value()) + ")");
  return path;
}

}  // namespace brindle::platform
