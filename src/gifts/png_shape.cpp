/*
 * Judges an image and its names without decoding anything. The shape check compares the fixed
 * bytes at both ends and reads the two sides from the header, so pixel data and checksums in
 * between go unexamined. The name functions are separate: one filters the name a page suggests,
 * the other tests the path finally used.
 */
#include "gifts/png_shape.h"

#include <algorithm>
#include <array>

#include "main/command_texts.h"

namespace brindle {

namespace {

// The signature, then the length (13) and type of the IHDR chunk.
constexpr std::array<std::uint8_t, 16> kHead{0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A,
                                             0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52};
// An empty IEND chunk with its CRC.
constexpr std::array<std::uint8_t, 12> kTail{0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};

// Does no bounds check: four bytes must exist from `at`. 00 00 04 38 gives 4 * 256 + 56 = 1080.
std::uint32_t big_endian(std::span<const std::uint8_t> bytes, std::size_t at) {
  return (std::uint32_t{bytes[at]} << 24) | (std::uint32_t{bytes[at + 1]} << 16) |
         (std::uint32_t{bytes[at + 2]} << 8) | std::uint32_t{bytes[at + 3]};
}

bool side_ok(std::uint32_t side) { return side >= kPngMinSide && side <= kPngMaxSide; }

bool name_byte_ok(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

}  // namespace

std::expected<void, std::string> check_png_shape(std::span<const std::uint8_t> bytes) {
  const auto invalid = [] { return std::unexpected(std::string(texts::png_invalid)); };
  if (bytes.size() < kPngMinBytes || bytes.size() > kPngMaxBytes) return invalid();
  // The match fixes the layout read below: 16 bytes of head, then width at 16 and height at 20.
  if (!std::equal(kHead.begin(), kHead.end(), bytes.begin())) return invalid();
  // Compared at the very end, so data appended after the closing chunk is refused.
  if (!std::equal(kTail.begin(), kTail.end(), bytes.end() - kTail.size())) return invalid();
  // Height first, as the page reports it.
  if (!side_ok(big_endian(bytes, 20)) || !side_ok(big_endian(bytes, 16)))
    return std::unexpected(std::string(texts::png_dimensions));
  return {};
}

// The limit of 84 leaves 80 characters before ".png". A name that breaks a rule is replaced whole
// by the default, not repaired.
std::string png_file_name(const std::optional<std::string>& suggested) {
  constexpr std::string_view kExtension = ".png";
  if (!suggested || suggested->size() < 4 || suggested->size() > 84 || !suggested->ends_with(kExtension))
    return std::string(texts::png_default_name);
  const std::string_view stem = std::string_view(*suggested).substr(0, suggested->size() - kExtension.size());
  // Slashes and dots fail this test, so a suggestion cannot point into another folder.
  if (!std::all_of(stem.begin(), stem.end(), name_byte_ok)) return std::string(texts::png_default_name);
  return *suggested;
}

bool has_png_extension(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const auto slash = path.find_last_of('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name == "..") return false;
  const auto dot = name.find_last_of('.');
  // A leading dot marks a hidden name, not an extension: ".png" is refused, while "a.b.PNG" yields
  // "PNG".
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string_view extension = name.substr(dot + 1);
  // Setting bit 0x20 lowers an ASCII capital: 'P' (0x50) becomes 'p' (0x70).
  return extension.size() == 3 && (extension[0] | 0x20) == 'p' && (extension[1] | 0x20) == 'n' &&
         (extension[2] | 0x20) == 'g';
}

}  // namespace brindle
