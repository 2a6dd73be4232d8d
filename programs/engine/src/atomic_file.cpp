#include "atomic_file.h"

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace vey {

namespace fs = std::filesystem;

namespace {
bool write_all(int fd, std::string_view content) {
  const char* at = content.data();
  std::size_t left = content.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, at, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    at += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}
}  // namespace

std::expected<void, std::string> write_file_atomic(const fs::path& path, std::string_view content) {
  const fs::path temp = path.string() + ".tmp";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(path.filename().string());
  const bool ok = write_all(fd, content) && ::fsync(fd) == 0;
  if (::close(fd) != 0 || !ok) {
    ::unlink(temp.c_str());
    return std::unexpected(path.filename().string());
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    ::unlink(temp.c_str());
    return std::unexpected(path.filename().string());
  }
  // Make the rename itself durable.
  const int dir = ::open(path.parent_path().empty() ? "." : path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

LoadedFile load_json_file(const fs::path& path, std::size_t max_bytes) {
  LoadedFile out;
  std::error_code ec;
  if (!fs::exists(path, ec)) return out;
  const auto size = fs::file_size(path, ec);
  std::optional<json> value;
  if (!ec && size <= max_bytes) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream buffer;
    buffer << in.rdbuf();
    if (in || in.eof()) value = parse_json(buffer.str());
  }
  if (value) {
    out.value = std::move(value);
    return out;
  }
  out.corrupt = true;
  fs::rename(path, path.string() + ".corrupt", ec);
  return out;
}

}  // namespace vey
