#pragma once
// Media types of the files a page folder may hold. A file whose extension is
// not listed is never served.
#include <optional>
#include <string_view>

namespace overlay_server {

std::optional<std::string_view> content_type_for(std::string_view file_name);

}  // namespace overlay_server
