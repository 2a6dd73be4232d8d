#pragma once
// minisign public keys and signatures (Ed25519), checked with libsodium.
//
// Key file:       "untrusted comment: …" / base64("Ed" || key id[8] || key[32])
// Signature file: "untrusted comment: …" / base64("Ed"|"ED" || key id[8] || sig[64])
//                 "trusted comment: …"   / base64(global sig[64])
// "ED" signs the BLAKE2b-512 hash of the file instead of the file itself. The
// global signature covers sig[64] || the trusted comment, so the trusted
// comment (where our releases state their version) cannot be edited.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace brindle::updates {

enum class SignatureError {
  malformed_key,
  malformed_signature,
  unsupported_algorithm,
  key_mismatch,          // signed by another key
  bad_signature,         // the data was changed
  bad_trusted_comment,   // the trusted comment was changed
  version_missing,
  version_mismatch,
};

std::string_view to_string(SignatureError e) noexcept;

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = false;
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};
};

// Standard base64 with padding; nullopt when the text is anything else.
std::optional<std::string> decode_base64(std::string_view text);

std::expected<PublicKey, SignatureError> parse_public_key(std::string_view key_file);
// The form the settings hold it in: base64 of the whole key file.
std::expected<PublicKey, SignatureError> parse_public_key_setting(std::string_view base64_key_file);
std::expected<Signature, SignatureError> parse_signature(std::string_view signature_file);

std::expected<void, SignatureError> verify_signature(const PublicKey& key, const Signature& signature,
                                                     std::string_view data);

// The "version:X" field of a trusted comment ("timestamp:… file:… version:0.28.0").
// Exactly one such field must be present.
std::optional<std::string> signed_version(std::string_view trusted_comment);

}  // namespace brindle::updates
