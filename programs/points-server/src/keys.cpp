/*
 * Makes streamer keys from OpenSSL's random bytes, and digests and compares them; keys and digests
 * both leave as lower-case hex.
 */
#include "keys.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <stdexcept>

namespace points {

namespace {

// High half first: 175 gives 175 >> 4 = 10 and 175 & 15 = 15, so "af".
std::string hex(const unsigned char* data, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    out.push_back(kDigits[data[i] >> 4]);
    out.push_back(kDigits[data[i] & 15]);
  }
  return out;
}

}  // namespace

std::string new_key() {
  std::array<unsigned char, 32> bytes{};
  // Throwing keeps the zero-filled array from ever becoming a key.
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) throw std::runtime_error("no random bytes");
  return hex(bytes.data(), bytes.size());
}

std::string key_digest(std::string_view key) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  // OpenSSL sets size to 32, so only that part of the larger buffer is converted.
  if (EVP_Digest(key.data(), key.size(), digest.data(), &size, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("sha-256 failed");
  }
  return hex(digest.data(), size);
}

bool same_digest(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;  // digests have one fixed size: this tells nothing
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace points
