#pragma once
// What the shell checks of a PNG the page wants saved: its outer shape only
// (signature, IHDR first, empty IEND last, size and dimensions). The image is
// never decoded, so the check costs the same for every size.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace brindle {

inline constexpr std::size_t kPngMinBytes = 45;              // signature + IHDR + IEND
inline constexpr std::size_t kPngMaxBytes = 20 * 1024 * 1024;
inline constexpr std::uint32_t kPngMinSide = 320;
inline constexpr std::uint32_t kPngMaxSide = 1800;

// Accepted, or the refusal sentence of the first rule that fails.
std::expected<void, std::string> check_png_shape(std::span<const std::uint8_t> bytes);

// The page's suggested name when it is 4 to 84 bytes of [A-Za-z0-9_-]
// followed by ".png", else the default name.
std::string png_file_name(const std::optional<std::string>& suggested);

// True when the final component of `path` has the extension "png" in any
// letter case (a name starting with its only dot has no extension).
bool has_png_extension(std::string_view path);

}  // namespace brindle
