#pragma once
// Hashing, comparison and generation of access tokens. Tokens are kept only
// as their SHA-256, and compared in constant time.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace overlay_server {

using Digest = std::array<std::uint8_t, 32>;

Digest sha256(std::string_view data);
std::string sha256_hex(std::string_view data);
std::string to_hex(const Digest& digest);
std::optional<Digest> digest_from_hex(std::string_view hex);

// Constant-time equality of two digests.
bool same_digest(const Digest& a, const Digest& b);

// A fresh access token: "ovl_" and 43 base64url characters of 32 random
// bytes. Nothing when the system's random source fails.
std::optional<std::string> new_access_token();

// The same form under another prefix: a publish key is "vpk_" and 43
// base64url characters.
std::optional<std::string> new_secret(std::string_view prefix);

// `bytes` random bytes as lower-case hex; nothing on failure.
std::optional<std::string> random_hex(std::size_t bytes);

}  // namespace overlay_server
