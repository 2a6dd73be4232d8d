#pragma once
// Streamer keys: made here, stored only as their SHA-256, compared in
// constant time. A key is never written to a log.
#include <string>
#include <string_view>

namespace points {

// 32 random bytes as 64 lower-case hex characters.
std::string new_key();

// SHA-256 of the key, as 64 lower-case hex characters.
std::string key_digest(std::string_view key);

// Compares two digests without an early exit, so the time taken does not
// tell how much of a guess was right.
bool same_digest(std::string_view a, std::string_view b);

}  // namespace points
