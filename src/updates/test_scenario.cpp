/*
 * Reads a scenario file and takes two independent settings from its text. A bad feed address
 * yields the sentence to show, while a bad release key is only nullopt, so one can fail without
 * the other. An unreadable file reaches both as nullopt, distinct from an empty one.
 */
#include "updates/test_scenario.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "ipc/json_limits.h"
#include "links/url.h"
#include "updates/minisign.h"
#include "updates/update_texts.h"

namespace brindle::updates {

std::expected<std::string, std::string_view> scenario_endpoint(const std::optional<std::string>& file) {
  if (!file) return std::unexpected(update_texts::scenario_missing);
  auto json = ipc::parse_json_limited(*file);
  if (!json) return std::unexpected(update_texts::scenario_invalid);
  if (!json->is_object()) return std::unexpected(update_texts::endpoint_missing);
  auto endpoint = json->find("endpoint");
  if (endpoint == json->end() || !endpoint->is_string()) return std::unexpected(update_texts::endpoint_missing);
  auto text = endpoint->get<std::string>();
  auto url = links::parse_url(text);
  if (!url) return std::unexpected(update_texts::endpoint_invalid);
  // The host must match exactly, so "localhost" is refused too; the port is not checked.
  if (url->scheme != "http" || url->host != "127.0.0.1") return std::unexpected(update_texts::endpoint_not_local);
  return text;
}

std::optional<std::string> scenario_release_key(const std::optional<std::string>& file) {
  if (!file) return std::nullopt;
  auto json = ipc::parse_json_limited(*file);
  if (!json || !json->is_object()) return std::nullopt;
  auto key = json->find("pubkey");
  if (key == json->end() || !key->is_string()) return std::nullopt;
  auto text = key->get<std::string>();
  // Parsed only as a test of its form; the caller gets the text as written.
  if (!parse_public_key_setting(text)) return std::nullopt;
  return text;
}

std::optional<std::string> read_whole_file(const std::string& path) {
  // POSIX reads so that a folder or an I/O error counts as unreadable rather
  // than as an empty file.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buffer[65536];
  while (true) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    // A signal interrupted the read before it gave any data, so trying again loses nothing.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    // Zero is the end of the file; a short read is merely appended and the loop goes on.
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

}  // namespace brindle::updates
