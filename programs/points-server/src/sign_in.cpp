/*
 * Answers three sign-in routes by turning a JSON request into a form post to TikTok, and the reply
 * into JSON for the studio. handle() parses the body and picks the route; exchange() and refresh()
 * check their members, add the client secret and pass the token reply to tokens_with_account(),
 * which reads the account with the new access token. exchange() also records the code beforehand
 * and, once hand_out_keys() has set a storage, adds a points key afterwards. Concurrent requests
 * share the memory of used codes, guarded by mutex_, while a curl handle belongs to one call.
 */
#include "sign_in.h"

#include <curl/curl.h>

#include <mutex>

#include "keys.h"
#include "replies.h"
#include "texts.h"

namespace points {

namespace {

// 1,048,576 bytes for one upstream body; collect() breaks off the transfer beyond that.
constexpr std::size_t kMaxUpstreamBytes = 1u << 20;
constexpr auto kCodeMemory = std::chrono::hours(1);
constexpr const char* kUserFields = "open_id,union_id,avatar_url,display_name,username";

ApiReply refused() { return refusal(401, "sign_in_refused", texts::kSignInRefused); }
ApiReply unavailable() { return refusal(502, "upstream_unavailable", texts::kSignInUpstream); }

// Percent-encodes the bytes that are not plain, so that a '&' or '=' inside a value cannot split
// the form: "a/b c" becomes "a%2Fb%20c". The bytes are read as unsigned because their two halves
// index kHex, and a negative char would index outside it.
std::string form_escape(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '_' || c == '.' || c == '~';
    if (plain) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

// Fields keep the order of the list. The views need to live just until this returns, since the
// result holds its own escaped copies.
std::string form(std::initializer_list<std::pair<std::string_view, std::string_view>> fields) {
  std::string out;
  for (const auto& [name, value] : fields) {
    if (!out.empty()) out.push_back('&');
    out += form_escape(name);
    out.push_back('=');
    out += form_escape(value);
  }
  return out;
}


// Printable ASCII without spaces, as codes and tokens are.
bool valid_token_text(const std::string& text, std::size_t max) {
  // The limit counts bytes, and an empty text fails, so callers need no separate test for a blank
  // member.
  if (text.empty() || text.size() > max) return false;
  for (unsigned char c : text) {
    if (c <= 0x20 || c >= 0x7F) return false;
  }
  return true;
}

// Checks length and alphabet of the PKCE verifier. exchange() calls this before first_use(), so a
// malformed request does not use up its code.
bool valid_verifier(const std::string& text) {
  if (text.size() < 43 || text.size() > 128) return false;
  for (char c : text) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '.' || c == '_' || c == '~';
    if (!ok) return false;
  }
  return true;
}

// The studio's loopback callback, and nothing else: "http://127.0.0.1:<port>/callback/".
bool valid_redirect(const std::string& text) {
  constexpr std::string_view kPrefix = "http://127.0.0.1:", kSuffix = "/callback/";
  // The length test comes first: 27 characters are prefix and suffix alone, so a longer text
  // leaves at least one for the port, the two cannot overlap, and the subtraction below cannot
  // wrap around.
  if (text.size() <= kPrefix.size() + kSuffix.size() || text.compare(0, kPrefix.size(), kPrefix) != 0 ||
      text.compare(text.size() - kSuffix.size(), kSuffix.size(), kSuffix) != 0) {
    return false;
  }
  const std::string port = text.substr(kPrefix.size(), text.size() - kPrefix.size() - kSuffix.size());
  // Five digits at most keep std::stol from throwing; without a leading zero a port has a single
  // spelling, and 0 is ruled out.
  if (port.empty() || port.size() > 5 || port.front() == '0') return false;
  for (char c : port) {
    if (c < '0' || c > '9') return false;
  }
  const long value = std::stol(port);
  return value >= 1 && value <= 65535;
}

std::optional<std::int64_t> seconds_member(const json& object, const char* name) {
  const auto it = object.find(name);
  if (it == object.end() || !it->is_number_integer()) return std::nullopt;
  const auto value = it->get<std::int64_t>();
  if (value < 0 || value > 10LL * 365 * 24 * 3600) return std::nullopt;
  return value;
}

// Write callback of libcurl, called for each piece received. Returning fewer bytes than were
// handed over makes libcurl fail the transfer, so an oversized body reaches the callers as status
// 0 and not as a shortened text.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
  auto* out = static_cast<std::string*>(user);
  const std::size_t bytes = size * count;
  if (out->size() + bytes > kMaxUpstreamBytes) return 0;
  out->append(data, bytes);
  return bytes;
}

class CurlUpstream final : public Upstream {
 public:
  explicit CurlUpstream(std::string base) : base_(std::move(base)) {
    // libcurl's global set-up must come before the first handle, and call_once keeps it to one run
    // even when several instances are built at once.
    static std::once_flag global;
    std::call_once(global, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  }

  UpstreamReply post_form(const std::string& path, const std::string& body) override {
    return perform(path, "", &body);
  }

  UpstreamReply get(const std::string& path_and_query, const std::string& bearer) override {
    return perform(path_and_query, bearer, nullptr);
  }

 private:
  // A null body makes this a GET, and an empty bearer leaves out the Authorization header. The
  // status stays 0 unless the whole transfer succeeds, which gives callers one case for a refused
  // connection, a time-out and an oversized body.
  UpstreamReply perform(const std::string& path, const std::string& bearer, const std::string* body) {
    UpstreamReply out;
    CURL* handle = curl_easy_init();
    if (!handle) return out;
    const std::string url = base_ + path;
    std::string received;
    curl_slist* headers = nullptr;
    // The secret and the tokens travel only in bodies and this header.
    const std::string authorization = "Authorization: Bearer " + bearer;
    if (!bearer.empty()) headers = curl_slist_append(headers, authorization.c_str());
    if (body) headers = curl_slist_append(headers, "Content-Type: application/x-www-form-urlencoded");
    headers = curl_slist_append(headers, "Accept: application/json");
    // A header name without a value removes the header: libcurl then does not announce a larger
    // post with "Expect: 100-continue" and wait for the go-ahead.
    headers = curl_slist_append(headers, "Expect:");
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect comes back as its own 3xx status, so the secret and the tokens are not carried on
    // to another address.
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    // Keeps libcurl from using signals for its time-outs, which would disturb a process with
    // several threads.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
    if (body) {
      curl_easy_setopt(handle, CURLOPT_POST, 1L);
      // libcurl keeps this pointer without copying the text, so the caller's string must live
      // until the transfer is over.
      curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body->data());
      curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    }
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, 10'000L);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, 20'000L);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &received);
    // A transfer that breaks off midway may already have a response code; reading it only after
    // success keeps half an answer from looking like a whole one.
    if (curl_easy_perform(handle) == CURLE_OK) {
      curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &out.status);
      out.body = std::move(received);
    }
    curl_slist_free_all(headers);
    curl_easy_cleanup(handle);
    return out;
  }

  std::string base_;
};

}  // namespace

std::unique_ptr<Upstream> make_curl_upstream(const std::string& base_url) {
  return std::make_unique<CurlUpstream>(base_url);
}

bool valid_upstream(const std::string& base_url) {
  if (base_url.rfind("https://", 0) == 0) return base_url.size() > 8 && base_url.back() != '/';
  for (const char* loopback : {"http://127.0.0.1:", "http://[::1]:", "http://localhost:"}) {
    if (base_url.rfind(loopback, 0) == 0) return base_url.back() != '/';
  }
  return false;
}

SignInService::SignInService(SignInOptions options, std::unique_ptr<Upstream> upstream)
    : options_(std::move(options)), upstream_(std::move(upstream)) {}

ApiReply SignInService::handle(const std::string& route, const std::string& body) {
  if (body.size() > kMaxBodyBytes) return refusal(413, "too_large", texts::kTooLarge);
  // The last argument makes a syntax error come back as a discarded value instead of an exception.
  // An empty body counts as {}, so an unknown route still answers 404.
  const json parsed = json::parse(body.empty() ? std::string("{}") : body, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return invalid();
  if (route == "token") return exchange(parsed);
  if (route == "refresh") return refresh(parsed);
  if (route == "revoke") return revoke(parsed);
  return refusal(404, "not_found", texts::kNotFound);
}

// Drops entries older than kCodeMemory, then tries to insert the digest. emplace() leaves an
// existing entry and its time as they are, so presenting a code again does not prolong its hour.
// Search and insertion share one lock; otherwise two simultaneous requests with the same code
// could both get true.
bool SignInService::first_use(const std::string& code) {
  const std::string digest = key_digest(code);
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(mutex_);
  for (auto it = used_codes_.begin(); it != used_codes_.end();) {
    it = now - it->second > kCodeMemory ? used_codes_.erase(it) : std::next(it);
  }
  return used_codes_.emplace(digest, now).second;
}

ApiReply SignInService::exchange(const json& body) {
  const auto code = text_member(body, "code");
  const auto verifier = text_member(body, "code_verifier");
  const auto redirect = text_member(body, "redirect_uri");
  if (!code || !valid_token_text(*code, 1024) || !verifier || !valid_verifier(*verifier) || !redirect ||
      !valid_redirect(*redirect)) {
    return invalid();
  }
  // A code works once: whoever presents it again (a copied address, a
  // replayed request) gets nothing, and TikTok is not even asked.
  if (!first_use(*code)) return refusal(409, "code_used", texts::kCodeUsed);
  // The code is already recorded here, so it stays used even when this call gets no answer: a
  // second try with it ends in 409, and the studio has to start a new sign-in.
  const UpstreamReply tokens = upstream_->post_form(
      "/v2/oauth/token/", form({{"client_key", options_.client_key},
                                {"client_secret", options_.client_secret},
                                {"code", *code},
                                {"grant_type", "authorization_code"},
                                {"redirect_uri", *redirect},
                                {"code_verifier", *verifier}}));
  ApiReply answer = tokens_with_account(tokens);
  if (answer.status == 200 && keys_) return with_points_key(std::move(answer));
  return answer;
}

// Whatever stands in the way of a key returns the answer as it came, so a completed sign-in does
// not turn into a refusal.
ApiReply SignInService::with_points_key(ApiReply answer) {
  json body = json::parse(answer.body, nullptr, false);
  if (!body.is_object() || !body.contains("account") || !body["account"].contains("username") ||
      !body["account"]["username"].is_string()) {
    return answer;
  }
  std::string streamer = body["account"]["username"];
  // Brings the user name to the form keys are stored under: "@Some_Name" becomes "some_name".
  if (!streamer.empty() && streamer.front() == '@') streamer.erase(0, 1);
  for (char& c : streamer) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (!valid_streamer(streamer)) return answer;
  const std::string key = new_key();
  // Without a stored key the sign-in still stands; the streamer can sign in again.
  if (!keys_->add_sign_in_key_hash(streamer, key_digest(key))) return answer;
  body["points_key"] = key;
  return reply(200, body);
}

// Gives the same answer as a sign-in, account included, but without a points key.
ApiReply SignInService::refresh(const json& body) {
  const auto token = text_member(body, "refresh_token");
  if (!token || !valid_token_text(*token, 2048)) return invalid();
  const UpstreamReply tokens = upstream_->post_form(
      "/v2/oauth/token/", form({{"client_key", options_.client_key},
                                {"client_secret", options_.client_secret},
                                {"grant_type", "refresh_token"},
                                {"refresh_token", *token}}));
  return tokens_with_account(tokens);
}

ApiReply SignInService::revoke(const json& body) {
  const auto token = text_member(body, "token");
  if (!token || !valid_token_text(*token, 2048)) return invalid();
  const UpstreamReply done = upstream_->post_form(
      "/v2/oauth/revoke/", form({{"client_key", options_.client_key},
                                 {"client_secret", options_.client_secret},
                                 {"token", *token}}));
  // No answer and a server error become 502; another status than 200 means TikTok declined and
  // becomes 401.
  if (done.status == 0 || done.status >= 500) return unavailable();
  if (done.status != 200) return refused();
  return reply(200, json{{"revoked", true}});
}

ApiReply SignInService::tokens_with_account(const UpstreamReply& answer) {
  if (answer.status == 0 || answer.status >= 500) return unavailable();
  const json tokens = json::parse(answer.body, nullptr, false);
  if (answer.status != 200 || !tokens.is_object()) return refused();
  const auto access = text_member(tokens, "access_token");
  const auto refresh_token = text_member(tokens, "refresh_token");
  const auto expires = seconds_member(tokens, "expires_in");
  const auto refresh_expires = seconds_member(tokens, "refresh_expires_in");
  const auto open_id = text_member(tokens, "open_id");
  // TikTok answers some refusals with status 200 and an "error" member.
  if (!access || !valid_token_text(*access, 2048) || !refresh_token || !valid_token_text(*refresh_token, 2048) ||
      !expires || !refresh_expires) {
    return refused();
  }

  // The account comes from TikTok itself, read with the new token: the
  // studio shows what TikTok says, never what a browser sent back.
  const UpstreamReply info = upstream_->get(std::string("/v2/user/info/?fields=") + kUserFields, *access);
  if (info.status == 0 || info.status >= 500) return unavailable();
  const json parsed = json::parse(info.body, nullptr, false);
  if (info.status != 200 || !parsed.is_object()) return refused();
  const auto data = parsed.find("data");
  // Points into parsed, so it is valid only as long as that object.
  const json* user = nullptr;
  if (data != parsed.end() && data->is_object()) {
    const auto found = data->find("user");
    if (found != data->end() && found->is_object()) user = &*found;
  }
  if (!user) return refused();
  const auto username = text_member(*user, "username");
  const auto user_open_id = text_member(*user, "open_id");
  if (!username || username->empty() || username->size() > 64) return refused();
  // The token and the account must be the same person's.
  if (open_id && user_open_id && *open_id != *user_open_id) return refused();
  // The open_id of the account reply goes before that of the token reply. Missing texts become "",
  // so the studio finds the same members in every successful answer.
  json account{{"open_id", user_open_id.value_or(open_id.value_or(""))},
               {"username", *username},
               {"display_name", text_member(*user, "display_name").value_or("")},
               {"avatar_url", text_member(*user, "avatar_url").value_or("")}};
  return reply(200, json{{"account", std::move(account)},
                         {"access_token", *access},
                         {"expires_in", *expires},
                         {"refresh_token", *refresh_token},
                         {"refresh_expires_in", *refresh_expires}});
}

}  // namespace points
