#pragma once
// The signed-in account's link to the maker's points server: the
// authorisation code is exchanged there (the server holds the client
// secret), the tokens are refreshed and revoked there, and they are kept in
// the token store. All of it runs on one thread of its own, in order, so a
// slow server or a keyring waiting to be unlocked never holds up the engine;
// each job answers through its callback, on that thread.
//
// The tokens stay inside this object and its store: the engine only learns
// the account and when the tokens expire.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "token_store.h"

namespace vey {

struct VerifiedAccount {
  std::string open_id, username, display_name, avatar_url;
};

struct TokenTimes {
  std::int64_t access_expires_at = 0;
  std::int64_t refresh_expires_at = 0;
  std::int64_t access_lifetime = 0;
};

enum class LinkOutcome { Done, Refused, Unreachable };

struct AccountAnswer {
  LinkOutcome outcome = LinkOutcome::Unreachable;
  std::optional<VerifiedAccount> account;
  TokenTimes times;
  std::uint64_t grant = 0;  // names the tokens of an exchange, for adopt() or discard()
};

class AccountLink {
 public:
  AccountLink(std::filesystem::path config_dir, std::unique_ptr<TokenStore> store);
  // Ends after the job under way; of the queued jobs only the store's own
  // (saving, forgetting) still run, so a sign-out is never lost at exit.
  ~AccountLink();
  AccountLink(const AccountLink&) = delete;
  AccountLink& operator=(const AccountLink&) = delete;

  // Reads the stored tokens: their times, or nothing.
  void load(std::function<void(std::optional<TokenTimes>)> done);
  // Has the server turn the code into tokens and the verified account. The
  // new tokens are held until adopt() stores them (replacing, and revoking,
  // the previous ones) or discard() revokes them.
  void exchange(std::string api_url, std::string code, std::string verifier, std::string redirect_uri,
                std::function<void(AccountAnswer)> done);
  void adopt(std::uint64_t grant, std::string api_url);
  void discard(std::uint64_t grant, std::string api_url);
  // New tokens for the stored refresh token; stored at once.
  void refresh(std::string api_url, std::function<void(AccountAnswer)> done);
  // Forgets the tokens (without revoking: they no longer work anyway).
  void forget();
  // Forgets the tokens, then revokes them on the server.
  void forget_and_revoke(std::string api_url, std::function<void(LinkOutcome)> done);

 private:
  struct Job {
    std::function<void()> run;
    bool essential = false;
  };
  void post(std::function<void()> job, bool essential = false);
  void work();
  AccountAnswer call_tokens(const std::string& api_url, const std::string& path, const std::string& body,
                            std::optional<TokenSet>& tokens, std::string* points_key = nullptr);
  LinkOutcome revoke(const std::string& api_url, const TokenSet& tokens);
  std::optional<TokenSet> current();

  std::filesystem::path config_dir_;
  std::unique_ptr<TokenStore> store_;
  // Worker-thread state.
  bool loaded_ = false;
  std::optional<TokenSet> tokens_;
  std::uint64_t next_grant_ = 0;
  std::uint64_t held_grant_ = 0;
  std::optional<TokenSet> held_;
  // The points server's key for the held sign-in's streamer: user name and key.
  std::optional<std::pair<std::string, std::string>> held_key_;
  std::optional<TokenSet> to_revoke_;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> jobs_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace vey
