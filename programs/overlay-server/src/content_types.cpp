/*
 * Maps a file name to its media type by lowercasing what follows the last dot and looking it up in
 * a fixed table. An empty result means that the name has no extension or an unlisted one.
 */
#include "content_types.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <utility>

namespace overlay_server {
namespace {

// Extensions are written in lower case and without the dot, since the lookup compares them with a
// lowercased extension. The views point to string literals, so a returned type stays valid for the
// whole run.
constexpr std::array<std::pair<std::string_view, std::string_view>, 22> kTypes{{
    {"html", "text/html; charset=utf-8"},
    {"js", "text/javascript; charset=utf-8"},
    {"mjs", "text/javascript; charset=utf-8"},
    {"css", "text/css; charset=utf-8"},
    {"json", "application/json; charset=utf-8"},
    {"txt", "text/plain; charset=utf-8"},
    {"md", "text/plain; charset=utf-8"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"webp", "image/webp"},
    {"gif", "image/gif"},
    {"svg", "image/svg+xml"},
    {"ico", "image/x-icon"},
    {"woff2", "font/woff2"},
    {"woff", "font/woff"},
    {"ttf", "font/ttf"},
    {"otf", "font/otf"},
    {"mp4", "video/mp4"},
    {"webm", "video/webm"},
    {"mp3", "audio/mpeg"},
    {"ogg", "audio/ogg"},
}};

}  // namespace

std::optional<std::string_view> content_type_for(std::string_view file_name) {
  const std::size_t dot = file_name.rfind('.');
  // "notes" and "notes." both stop here, so the extension looked up is never empty.
  if (dot == std::string_view::npos || dot + 1 == file_name.size()) return std::nullopt;
  std::string extension(file_name.substr(dot + 1));
  // "photo.PNG" becomes "png" and gives image/png; "a.tar.gz" is looked up as "gz" and gives
  // nothing. The unsigned char parameter matters because tolower() is undefined for negative
  // values.
  std::ranges::transform(extension, extension.begin(), [](unsigned char c) { return std::tolower(c); });
  for (const auto& [ext, type] : kTypes) {
    if (ext == extension) return type;
  }
  return std::nullopt;
}

}  // namespace overlay_server
