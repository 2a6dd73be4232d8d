/*
 * Makes random secrets, hashes text with SHA-256 and carries digests through lower-case hex and
 * back. new_secret yields the plain text, sha256 the digest that stands for it, and same_digest
 * compares two of them. Malformed hex and a failing random source both give an empty optional. The
 * functions share no changing state, so they can be called in any order.
 */
#include "secrets.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <vector>

namespace overlay_server {
namespace {

constexpr char kHex[] = "0123456789abcdef";
constexpr char kBase64Url[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Digests are written in lower case only.
int lower_hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

Digest sha256(std::string_view data) {
  Digest digest{};
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha256(), nullptr);
  return digest;
}

std::string to_hex(const Digest& digest) {
  std::string out;
  out.reserve(digest.size() * 2);
  for (std::uint8_t b : digest) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0x0f]);
  }
  return out;
}

std::string sha256_hex(std::string_view data) { return to_hex(sha256(data)); }

std::optional<Digest> digest_from_hex(std::string_view hex) {
  Digest digest{};
  // Exactly 64 characters, so the loop can read two digits for each of the 32 bytes without a
  // further bounds check.
  if (hex.size() != digest.size() * 2) return std::nullopt;
  for (std::size_t i = 0; i < digest.size(); ++i) {
    const int hi = lower_hex_value(hex[2 * i]);
    const int lo = lower_hex_value(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    digest[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return digest;
}

// CRYPTO_memcmp reads every byte even after a difference, where memcmp may stop early.
bool same_digest(const Digest& a, const Digest& b) { return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0; }

std::optional<std::string> new_access_token() { return new_secret("ovl_"); }

std::optional<std::string> new_secret(std::string_view prefix) {
  std::array<unsigned char, 33> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) return std::nullopt;
  // 43 characters carry 258 bits; the 33rd byte only fills the last one.
  std::string token(prefix);
  const std::size_t length = prefix.size() + 43;
  std::uint32_t acc = 0;
  int bits = 0;
  for (unsigned char b : bytes) {
    acc = (acc << 8) | b;
    bits += 8;
    // Leftover bits wait in `acc` for the next byte: 2 after the first, 4 after the second, none
    // after the third. 32 bytes give 42 characters and 4 spare bits, so the 43rd needs the 33rd
    // byte, and the length test then ends the output.
    while (bits >= 6 && token.size() < length) {
      bits -= 6;
      token.push_back(kBase64Url[(acc >> bits) & 0x3f]);
    }
  }
  // An ordinary memset this close to the end of the buffer's life may be optimised away; this call
  // is not.
  OPENSSL_cleanse(bytes.data(), bytes.size());
  return token;
}

std::optional<std::string> random_hex(std::size_t count) {
  std::vector<unsigned char> bytes(count);
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) return std::nullopt;
  std::string out;
  for (unsigned char b : bytes) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0x0f]);
  }
  return out;
}

}  // namespace overlay_server
