/*
 * Keeps a signed-in account's tokens and trades them with the sign-in service on one worker
 * thread. Callers post jobs to a queue and the worker runs them in order, so the token state needs
 * no lock; the mutex covers just the queue and the stop flag. Signing in takes two steps: an
 * exchange holds new tokens under a grant number, then that grant is either adopted, which stores
 * them, or discarded, which revokes them. Jobs that change the stored tokens on the user's
 * decision are marked essential and still run at shutdown, while queued network jobs are dropped.
 * Callbacks run on the worker thread.
 */
#include "account_link.h"

#include "clock.h"
#include "https_client.h"
#include "json_util.h"
#include "settings.h"
#include "viewers/points_api.h"

namespace vey {

namespace {

// Set on both kinds of request. A slow one holds up the jobs behind it and the destructor, which
// joins the worker.
constexpr std::chrono::seconds kTimeLimit{30};

// The pointer reaches into the given json, so it must not outlive it.
const std::string* text_of(const json& object, const char* name) {
  const json* value = member(object, name);
  return value && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

// Accepts whole numbers from 0 to 315360000 (ten years of 365 days); the cap also keeps the later
// sum with the current time from overflowing.
std::optional<std::int64_t> seconds_of(const json& object, const char* name) {
  const json* value = member(object, name);
  if (!value || !value->is_number_integer()) return std::nullopt;
  const auto seconds = value->get<std::int64_t>();
  if (seconds < 0 || seconds > 10LL * 365 * 24 * 3600) return std::nullopt;
  return seconds;
}

// What a key of the points server looks like: 16 to 256 of A-Z a-z 0-9 - _.
bool valid_key(const std::string& key) {
  if (key.size() < 16 || key.size() > 256) return false;
  for (char c : key) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_')) return false;
  }
  return true;
}

// Called for answers other than 200: 0 and 503 give Unreachable, 401 gives Refused.
LinkOutcome outcome_of(long status) {
  if (status == 0 || status >= 500) return LinkOutcome::Unreachable;
  return LinkOutcome::Refused;
}

}  // namespace

// The worker starts inside the initializer list and uses the mutex, queue and stop flag at once,
// so thread_ must be declared after them in the class.
AccountLink::AccountLink(std::filesystem::path config_dir, std::unique_ptr<TokenStore> store)
    : config_dir_(std::move(config_dir)), store_(std::move(store)), thread_([this] { work(); }) {}

AccountLink::~AccountLink() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
  // The worker has ended, so the queue is read without the lock. With a refresh and a forget still
  // waiting, the refresh is skipped, its callback uncalled, and the forget still erases the store.
  for (Job& job : jobs_) {
    if (!job.essential) continue;
    try {
      job.run();
    } catch (const std::exception&) {
    }
  }
}

void AccountLink::post(std::function<void()> job, bool essential) {
  {
    std::lock_guard lock(mutex_);
    // Once stopping, even an essential job is dropped here.
    if (stop_) return;
    jobs_.push_back(Job{std::move(job), essential});
  }
  wake_.notify_one();
}

void AccountLink::work() {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
      // Stop wins over waiting jobs; the destructor goes through what is left.
      if (stop_) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    try {
      // Runs with the lock released, so other threads, and the job's own callback, can post
      // meanwhile.
      job.run();
    } catch (const std::exception&) {
      // A job that fails leaves the tokens as they were; its callback is not called.
    }
  }
}

// Reads the store on first use. loaded_ also remembers an empty result, and stays false if the
// load throws, so the next job tries again.
std::optional<TokenSet> AccountLink::current() {
  if (!loaded_) {
    tokens_ = store_->load();
    loaded_ = true;
  }
  return tokens_;
}

void AccountLink::load(std::function<void(std::optional<TokenTimes>)> done) {
  post([this, done = std::move(done)] {
    const auto tokens = current();
    if (!tokens) return done(std::nullopt);
    done(TokenTimes{tokens->access_expires_at, tokens->refresh_expires_at, tokens->access_lifetime});
  });
}

// Fills tokens only after a complete 200 answer, which is how callers tell success. A null
// points_key, as in a refresh, leaves the key out; a malformed key is ignored without failing the
// sign-in.
AccountAnswer AccountLink::call_tokens(const std::string& api_url, const std::string& path, const std::string& body,
                                       std::optional<TokenSet>& tokens, std::string* points_key) {
  AccountAnswer out;
  HttpsRequest request;
  request.method = "POST";
  request.path = path;
  request.body = body;
  request.has_body = true;
  request.time_limit = kTimeLimit;
  HttpsClient client;
  const HttpsResponse response =
      client.call(HttpsTarget{api_url, "", viewers::load_api_keys(config_dir_).ca_file}, request);
  if (response.status != 200) {
    out.outcome = outcome_of(response.status);
    return out;
  }
  const json parsed = json::parse(response.body, nullptr, false);
  const json* account = member(parsed, "account");
  const std::string* access = text_of(parsed, "access_token");
  const std::string* refresh = text_of(parsed, "refresh_token");
  const auto expires = seconds_of(parsed, "expires_in");
  const auto refresh_expires = seconds_of(parsed, "refresh_expires_in");
  const std::string* username = account ? text_of(*account, "username") : nullptr;
  // Starts as a refusal, so a missing username fails the same check as an invalid one.
  std::expected<std::string, Refusal> checked = std::unexpected(Refusal{});
  if (username) checked = normalise_username(*username);
  // An answer that does not hold together is treated as a server fault.
  if (!account || !access || access->empty() || !refresh || refresh->empty() || !expires || !refresh_expires ||
      !checked || checked->empty()) {
    out.outcome = LinkOutcome::Unreachable;
    return out;
  }
  // Lifetimes become absolute times: at 1000000, an expires_in of 3600 gives 1003600.
  const std::int64_t now = now_epoch_seconds();
  auto text = [&](const char* name) {
    const std::string* value = text_of(*account, name);
    return value ? *value : std::string();
  };
  out.outcome = LinkOutcome::Done;
  out.account = VerifiedAccount{text("open_id"), *checked, text("display_name"), text("avatar_url")};
  out.times = TokenTimes{now + *expires, now + *refresh_expires, *expires};
  tokens = TokenSet{*access, *refresh, out.times.access_expires_at, out.times.refresh_expires_at, *expires,
                    out.account->open_id};
  // A completed sign-in also brings the streamer's key of the points server.
  if (const std::string* key = text_of(parsed, "points_key"); key && points_key && valid_key(*key)) *points_key = *key;
  return out;
}

// Leaves the stored tokens alone. A second successful exchange replaces the held tokens, so the
// first grant can no longer be adopted; a failed one leaves them held.
void AccountLink::exchange(std::string api_url, std::string code, std::string verifier, std::string redirect_uri,
                           std::function<void(AccountAnswer)> done) {
  post([this, api_url = std::move(api_url), code = std::move(code), verifier = std::move(verifier),
        redirect_uri = std::move(redirect_uri), done = std::move(done)] {
    const std::string body =
        dump_json(json{{"code", code}, {"code_verifier", verifier}, {"redirect_uri", redirect_uri}});
    std::optional<TokenSet> tokens;
    std::string points_key;
    AccountAnswer answer = call_tokens(api_url, "/v1/sign-in/token", body, tokens, &points_key);
    if (tokens) {
      answer.grant = ++next_grant_;
      held_grant_ = answer.grant;
      held_ = std::move(tokens);
      // Clears an earlier sign-in's key, which must not be saved along with this account's tokens.
      held_key_.reset();
      if (!points_key.empty()) held_key_.emplace(answer.account->username, std::move(points_key));
    }
    done(std::move(answer));
  });
}

// Split in two so that saving survives a shutdown while the network call does not delay it.
void AccountLink::adopt(std::uint64_t grant, std::string api_url) {
  post(
      [this, grant] {
        if (grant != held_grant_ || !held_) return;
        const auto previous = current();
        tokens_ = std::move(held_);
        // Moving from an optional leaves it engaged; the reset makes a repeated adopt of this
        // grant do nothing.
        held_.reset();
        store_->save(*tokens_);
        // The key goes where the viewer tools and the interactions' link read
        // keys, a file of the engine's folder only its owner can read.
        if (held_key_) viewers::save_api_key(config_dir_, held_key_->first, held_key_->second);
        held_key_.reset();
        // Another account's (or an older sign-in's) tokens are no use any more.
        if (previous && previous->access_token != tokens_->access_token) to_revoke_ = previous;
      },
      true);
  post([this, api_url = std::move(api_url)] {
    if (!to_revoke_) return;
    const TokenSet old = std::move(*to_revoke_);
    to_revoke_.reset();
    revoke(api_url, old);
  });
}

void AccountLink::discard(std::uint64_t grant, std::string api_url) {
  post([this, grant, api_url = std::move(api_url)] {
    if (grant != held_grant_ || !held_) return;
    const TokenSet tokens = std::move(*held_);
    held_.reset();
    held_key_.reset();
    revoke(api_url, tokens);
  });
}

// The refresh token is read inside the job, so a second queued refresh sends the one the first has
// just stored.
void AccountLink::refresh(std::string api_url, std::function<void(AccountAnswer)> done) {
  post([this, api_url = std::move(api_url), done = std::move(done)] {
    const auto stored = current();
    if (!stored) {
      AccountAnswer none;
      none.outcome = LinkOutcome::Refused;
      return done(none);
    }
    std::optional<TokenSet> tokens;
    AccountAnswer answer =
        call_tokens(api_url, "/v1/sign-in/refresh", dump_json(json{{"refresh_token", stored->refresh_token}}), tokens);
    if (tokens) {
      tokens_ = std::move(tokens);
      store_->save(*tokens_);
    }
    done(std::move(answer));
  });
}

void AccountLink::forget() {
  post(
      [this] {
        tokens_.reset();
        // Marks the empty state as known, so current() does not go back to the store.
        loaded_ = true;
        store_->erase();
      },
      true);
}

// Erases locally first, so the account is forgotten here even when the service cannot be reached;
// done reports just the revocation, and Done also when there was nothing to revoke.
void AccountLink::forget_and_revoke(std::string api_url, std::function<void(LinkOutcome)> done) {
  post(
      [this] {
        to_revoke_ = current();
        tokens_.reset();
        loaded_ = true;
        store_->erase();
      },
      true);
  post([this, api_url = std::move(api_url), done = std::move(done)] {
    if (!to_revoke_) return done(LinkOutcome::Done);
    const TokenSet tokens = std::move(*to_revoke_);
    to_revoke_.reset();
    done(revoke(api_url, tokens));
  });
}

LinkOutcome AccountLink::revoke(const std::string& api_url, const TokenSet& tokens) {
  if (api_url.empty()) return LinkOutcome::Unreachable;
  HttpsRequest request;
  request.method = "POST";
  request.path = "/v1/sign-in/revoke";
  const std::string body = dump_json(json{{"token", tokens.access_token}});
  request.body = body;
  request.has_body = true;
  request.time_limit = kTimeLimit;
  HttpsClient client;
  const HttpsResponse response =
      client.call(HttpsTarget{api_url, "", viewers::load_api_keys(config_dir_).ca_file}, request);
  return response.status == 200 ? LinkOutcome::Done : outcome_of(response.status);
}

}  // namespace vey
