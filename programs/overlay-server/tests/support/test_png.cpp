/*
 * Builds a valid single-colour PNG in memory without an image or compression library. The pixel
 * rows are laid out raw, wrapped in a zlib stream of uncompressed blocks and then framed as PNG
 * chunks, each with its own checksum.
 */
#include "support/test_png.h"

#include <array>
#include <string_view>

namespace overlay_server::testing {
namespace {

// Table-driven CRC-32 as PNG uses it; the table is built on the first call. The text "123456789"
// gives 0xcbf43926.
std::uint32_t crc32(std::string_view bytes) {
  static const auto table = [] {
    std::array<std::uint32_t, 256> out{};
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
      out[n] = c;
    }
    return out;
  }();
  std::uint32_t c = 0xffffffffu;
  for (unsigned char byte : bytes) c = table[(c ^ byte) & 0xff] ^ (c >> 8);
  return c ^ 0xffffffffu;
}

void put32(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xff));
}

void chunk(std::string& out, std::string_view type, const std::string& data) {
  put32(out, static_cast<std::uint32_t>(data.size()));
  // The checksum covers the type and the data, whereas the length above counts the data alone.
  const std::string typed = std::string(type) + data;
  out += typed;
  put32(out, crc32(typed));
}

}  // namespace

std::string solid_png(std::uint32_t width, std::uint32_t height, std::uint32_t rgba) {
  std::string raw;
  raw.reserve(static_cast<std::size_t>(height) * (1 + width * 4));
  for (std::uint32_t y = 0; y < height; ++y) {
    raw.push_back('\0');  // no filter
    for (std::uint32_t x = 0; x < width; ++x) {
      for (int shift = 24; shift >= 0; shift -= 8) raw.push_back(static_cast<char>((rgba >> shift) & 0xff));
    }
  }
  std::string zlib = "\x78\x01";
  std::uint32_t a = 1, b = 0;
  for (unsigned char byte : raw) {
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  // A stored block holds at most 65535 bytes: 70000 raw bytes become blocks of 65535 and 4465, the
  // second marked last. The test for `at == 0` lets empty input still produce a final block.
  for (std::size_t at = 0; at < raw.size() || at == 0; at += 65535) {
    const std::size_t length = std::min<std::size_t>(65535, raw.size() - at);
    const bool last = at + length >= raw.size();
    zlib.push_back(last ? '\x01' : '\x00');
    zlib.push_back(static_cast<char>(length & 0xff));
    zlib.push_back(static_cast<char>(length >> 8));
    // The length is repeated with its bits inverted, low byte first, as the format demands.
    zlib.push_back(static_cast<char>(~length & 0xff));
    zlib.push_back(static_cast<char>((~length >> 8) & 0xff));
    zlib.append(raw, at, length);
    if (last) break;
  }
  // Adler-32 of the raw bytes, not of the blocks. Both sums stay below 65521 and so fit 16 bits
  // each.
  put32(zlib, (b << 16) | a);

  std::string header;
  put32(header, width);
  put32(header, height);
  // The explicit size keeps the zero bytes, at which a plain literal would end.
  header += std::string("\x08\x06\x00\x00\x00", 5);  // 8 bits, RGBA, deflate, adaptive filter, no interlace
  std::string png("\x89PNG\r\n\x1a\n", 8);
  chunk(png, "IHDR", header);
  chunk(png, "IDAT", zlib);
  chunk(png, "IEND", "");
  return png;
}

}  // namespace overlay_server::testing
