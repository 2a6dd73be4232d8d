#pragma once
// Where the running program lives, so its side programs can be found beside it.
#include <expected>
#include <filesystem>
#include <string>

namespace brindle::platform {

// The running program's own path (/proc/self/exe), or the system's error text.
std::expected<std::filesystem::path, std::string> executable_path();

}  // namespace brindle::platform
