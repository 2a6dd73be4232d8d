#pragma once
// Real PNG files for tests, without an image library: stored (uncompressed)
// deflate blocks, so any decoder (a browser's included) reads them.
#include <cstdint>
#include <string>

namespace overlay_server::testing {

// A width × height picture of one RGBA colour.
std::string solid_png(std::uint32_t width, std::uint32_t height, std::uint32_t rgba);

}  // namespace overlay_server::testing
