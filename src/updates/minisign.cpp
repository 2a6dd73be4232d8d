/*
 * Reads minisign key and signature files and checks a signature against data held in memory. Both
 * parsers split the text into lines, decode the base64 ones and cut them at fixed offsets into
 * PublicKey and Signature, which verify_signature then takes together with the data.
 * signed_version reads a trusted comment as plain text and proves nothing about it, so its answer
 * counts only once verify_signature has accepted the signature holding that comment.
 */
#include "updates/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace brindle::updates {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

// sodium_init answers 0 the first time, 1 when the library was already set up and -1 on failure.
// The static runs it once, even with several threads, and remembers a failure too.
bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// Lines without their "\n" or "\r\n". A final line feed does not start a new line.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The views point into `text`, which must outlive them. "a\r\n\nb\n" gives "a", "" and "b":
  // blank lines count, so the parsers' exact line counts refuse a file with an extra one.
  std::vector<std::string_view> out;
  while (!text.empty()) {
    auto nl = text.find('\n');
    auto line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

// Reads N bytes without looking at the length of `from`; callers check the decoded size first.
template <std::size_t N>
void copy_bytes(std::array<std::uint8_t, N>& out, std::string_view from) {
  std::memcpy(out.data(), from.data(), N);
}

}  // namespace

std::string_view to_string(SignatureError e) noexcept {
  switch (e) {
    case SignatureError::malformed_key: return "malformed public key";
    case SignatureError::malformed_signature: return "malformed signature";
    case SignatureError::unsupported_algorithm: return "unsupported signature algorithm";
    case SignatureError::key_mismatch: return "signed with another key";
    case SignatureError::bad_signature: return "signature does not match the data";
    case SignatureError::bad_trusted_comment: return "trusted comment does not match its signature";
    case SignatureError::version_missing: return "signature states no version";
    case SignatureError::version_mismatch: return "signature states another version";
  }
  return "unknown";
}

std::optional<std::string> decode_base64(std::string_view text) {
  if (!sodium_ready()) return std::nullopt;
  // Room for the decoded bytes plus a margin: 56 characters give 45 bytes of space for at most 42
  // of data. The real length is set at the end.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  // Given an `end` pointer, libsodium stops at the first character it cannot use and still reports
  // success, so `end` must be compared with the end of the text. With no characters to ignore, a
  // space or line break is refused as well.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                        nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(length);
  return out;
}

std::expected<PublicKey, SignatureError> parse_public_key(std::string_view key_file) {
  auto lines = lines_of(key_file);
  if (lines.size() != 2 || !lines[0].starts_with(kUntrusted)) return std::unexpected(SignatureError::malformed_key);
  auto raw = decode_base64(lines[1]);
  // 42 bytes: algorithm at 0, key id at 2, key at 10. The size test makes the substr calls below
  // sound.
  if (!raw || raw->size() != 2 + 8 + 32) return std::unexpected(SignatureError::malformed_key);
  if (raw->compare(0, 2, "Ed") != 0) return std::unexpected(SignatureError::unsupported_algorithm);
  PublicKey key;
  copy_bytes(key.key_id, std::string_view(*raw).substr(2, 8));
  copy_bytes(key.key, std::string_view(*raw).substr(10, 32));
  return key;
}

std::expected<PublicKey, SignatureError> parse_public_key_setting(std::string_view base64_key_file) {
  auto file = decode_base64(base64_key_file);
  if (!file) return std::unexpected(SignatureError::malformed_key);
  return parse_public_key(*file);
}

std::expected<Signature, SignatureError> parse_signature(std::string_view signature_file) {
  auto lines = lines_of(signature_file);
  // Exactly four lines, comments at 0 and 2, base64 at 1 and 3.
  if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted))
    return std::unexpected(SignatureError::malformed_signature);
  auto raw = decode_base64(lines[1]);
  auto global = decode_base64(lines[3]);
  if (!raw || raw->size() != 2 + 8 + 64 || !global || global->size() != 64)
    return std::unexpected(SignatureError::malformed_signature);
  Signature sig;
  // The case of the second letter decides: "ED" means the hash is signed, "Ed" the data itself.
  if (raw->compare(0, 2, "ED") == 0) sig.prehashed = true;
  else if (raw->compare(0, 2, "Ed") != 0) return std::unexpected(SignatureError::unsupported_algorithm);
  copy_bytes(sig.key_id, std::string_view(*raw).substr(2, 8));
  copy_bytes(sig.signature, std::string_view(*raw).substr(10, 64));
  // Kept without its prefix, since the global signature covers only the text behind it.
  sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  copy_bytes(sig.global_signature, *global);
  return sig;
}

std::expected<void, SignatureError> verify_signature(const PublicKey& key, const Signature& signature,
                                                     std::string_view data) {
  if (!sodium_ready()) return std::unexpected(SignatureError::bad_signature);
  // The id only tells which key was used and is itself not signed; comparing it first gives a
  // clearer error than a failed check would.
  if (key.key_id != signature.key_id) return std::unexpected(SignatureError::key_mismatch);

  // Declared outside the branch because `message` may point into it until the check below.
  std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
  auto message = reinterpret_cast<const unsigned char*>(data.data());
  unsigned long long message_size = data.size();
  if (signature.prehashed) {
    static_assert(crypto_generichash_BYTES_MAX == 64);
    crypto_generichash(digest.data(), digest.size(), message, message_size, nullptr, 0);
    message = digest.data();
    message_size = digest.size();
  }
  if (crypto_sign_verify_detached(signature.signature.data(), message, message_size, key.key.data()) != 0)
    return std::unexpected(SignatureError::bad_signature);

  // 64 signature bytes followed by the comment, signed directly even when the data was prehashed.
  std::string global_message(reinterpret_cast<const char*>(signature.signature.data()), signature.signature.size());
  global_message += signature.trusted_comment;
  if (crypto_sign_verify_detached(signature.global_signature.data(),
                                  reinterpret_cast<const unsigned char*>(global_message.data()),
                                  global_message.size(), key.key.data()) != 0)
    return std::unexpected(SignatureError::bad_trusted_comment);
  return {};
}

std::optional<std::string> signed_version(std::string_view trusted_comment) {
  constexpr std::string_view kField = "version:";
  std::optional<std::string> found;
  std::size_t i = 0;
  while (i < trusted_comment.size()) {
    while (i < trusted_comment.size() && (trusted_comment[i] == ' ' || trusted_comment[i] == '\t')) ++i;
    auto end = i;
    while (end < trusted_comment.size() && trusted_comment[end] != ' ' && trusted_comment[end] != '\t') ++end;
    auto field = trusted_comment.substr(i, end - i);
    // Only the start of a field counts: "file:brindle version:0.28.0" gives "0.28.0", while
    // "xversion:1" is passed over. Trailing blanks yield an empty field, which matches nothing and
    // ends the loop.
    if (field.starts_with(kField)) {
      if (found) return std::nullopt;  // two versions: neither can be trusted to be the one meant
      found = std::string(field.substr(kField.size()));
    }
    i = end;
  }
  // A bare "version:" counts as a field above, so a second one is still refused, but alone it
  // states no version.
  if (found && found->empty()) return std::nullopt;
  return found;
}

}  // namespace brindle::updates
