#pragma once
// Where the TikTok tokens of the signed-in account are kept: the user's
// keyring (Secret Service, through libsecret) when the session has one,
// otherwise a file only its owner can read. They are never written to the
// journal, the snapshot or any other state file.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace vey {

struct TokenSet {
  std::string access_token;
  std::string refresh_token;
  std::int64_t access_expires_at = 0;   // seconds since the epoch
  std::int64_t refresh_expires_at = 0;
  std::int64_t access_lifetime = 0;     // as granted, in seconds
  std::string open_id;
};

class TokenStore {
 public:
  virtual ~TokenStore() = default;
  virtual std::optional<TokenSet> load() = 0;
  virtual bool save(const TokenSet& tokens) = 0;
  virtual void erase() = 0;
};

inline constexpr const char* kTokenFile = "tiktok-tokens.json";

// The keyring when one answers on the session bus, else the 0600 file in
// the config folder. Whichever is used, the other is emptied on save and
// erase, so an old copy never survives a sign-out.
std::unique_ptr<TokenStore> make_token_store(const std::filesystem::path& config_dir);

// The file alone (also what the keyring store falls back to).
std::unique_ptr<TokenStore> make_file_token_store(const std::filesystem::path& config_dir);

}  // namespace vey
