/*
 * Checks webhook addresses, builds the JSON body for an event and posts it with libcurl. Both the
 * address checks and the receiver name rest on libcurl's own URL parser. A call follows redirects
 * by hand: each new address passes the same checks as the first, must keep the first host, and
 * shares one deadline with the hops before it. A client reuses a single easy handle for its calls,
 * so two threads must not post through the same client at once.
 */
#include "effects/webhook.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace vey::effects {
namespace {

struct UrlHandle {
  CURLU* handle = curl_url();
  ~UrlHandle() { curl_url_cleanup(handle); }
  // A missing part and an empty one both come back as an empty string; has() tells whether libcurl
  // found the part. The text libcurl hands out is the caller's to free, hence the copy.
  std::string part(CURLUPart which) const {
    char* value = nullptr;
    if (curl_url_get(handle, which, &value, 0) != CURLUE_OK || !value) return {};
    std::string out(value);
    curl_free(value);
    return out;
  }
  bool has(CURLUPart which) const {
    char* value = nullptr;
    const bool found = curl_url_get(handle, which, &value, 0) == CURLUE_OK && value;
    curl_free(value);
    return found;
  }
};

struct Target {
  std::string scheme, host;
};

std::optional<Target> target_of(const std::string& url) {
  UrlHandle parsed;
  if (curl_url_set(parsed.handle, CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
  Target target{parsed.part(CURLUPART_SCHEME), parsed.part(CURLUPART_HOST)};
  // Lower case lets post() compare hosts with a plain !=, so a redirect from "Game.local" to
  // "game.local" stays on the same host.
  for (char& c : target.host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if ((target.scheme != "http" && target.scheme != "https") || target.host.empty()) return std::nullopt;
  if (parsed.has(CURLUPART_USER) || parsed.has(CURLUPART_PASSWORD) || parsed.has(CURLUPART_FRAGMENT)) return std::nullopt;
  return target;
}

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Claiming every byte as consumed keeps the transfer going; a smaller number would make libcurl
// fail with a write error.
size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

// A nonzero return aborts the transfer, which post() reports as Cancelled. An empty function is
// tested first because calling one throws.
int progress(void* data, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* cancelled = static_cast<const std::function<bool()>*>(data);
  return (*cancelled && (*cancelled)()) ? 1 : 0;
}

}  // namespace

bool webhook_url_allowed(const std::string& url) {
  if (url.empty() || url.size() > 8'192) return false;
  for (unsigned char c : url) {
    if (c < 0x21 || c == 0x7f || c == '{' || c == '}') return false;
  }
  return target_of(url).has_value();
}

std::string webhook_receiver(const std::string& url) {
  UrlHandle parsed;
  if (curl_url_set(parsed.handle, CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return url;
  char* port = nullptr;
  std::string port_text;
  if (curl_url_get(parsed.handle, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK && port) port_text = port;
  curl_free(port);
  std::string host = parsed.part(CURLUPART_HOST);
  for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return parsed.part(CURLUPART_SCHEME) + "://" + host + ":" + port_text;
}

void add_event_members(json& object, const EffectEvent& event) {
  object["user"] = {{"username", event.username}, {"nickname", event.nickname}};
  switch (event.type) {
    case EventType::Gift:
      object["gift"] = {{"id", event.gift_id},
                        {"name", event.gift_name},
                        {"coins", event.coins},
                        {"repeat", event.count},
                        {"value", event.gift_value()}};
      break;
    case EventType::Likes: object["likes"] = event.count; break;
    case EventType::Chat: object["text"] = event.text; break;
    default: break;
  }
}

std::string webhook_body(const EffectEvent* event, std::string_view event_type, const std::string& action_name,
                         const std::string& profile, bool test) {
  json body{{"event", event_type}, {"action", action_name}, {"profile", profile}, {"test", test}};
  if (event) add_event_members(body, *event);
  return dump_json(body);
}

WebhookClient::WebhookClient() {
  global_init();
  curl_ = curl_easy_init();
}

WebhookClient::~WebhookClient() {
  if (curl_) curl_easy_cleanup(static_cast<CURL*>(curl_));
}

WebhookResult WebhookClient::post(const std::string& url, const std::string& body, const WebhookLimits& limits,
                                  const std::function<bool()>& cancelled) {
  const auto first = target_of(url);
  if (!webhook_url_allowed(url) || !first) return {WebhookOutcome::BadUrl, 0};
  if (!curl_) return {WebhookOutcome::Failed, 0};
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_list(headers, curl_slist_free_all);

  // One deadline covers the whole chain: with a total of 5 s, a first hop that takes 3 s leaves 2
  // s for the next.
  const auto deadline = std::chrono::steady_clock::now() + limits.total;
  std::string current = url;
  WebhookResult result;
  for (int hop = 0; hop <= limits.max_redirects; ++hop) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Must return here, because libcurl reads a timeout of 0 as no timeout at all.
    if (left.count() <= 0) return {WebhookOutcome::Timeout, result.status};
    CURL* h = static_cast<CURL*>(curl_);
    // Clears the options of the previous hop or call but keeps the handle's open connections.
    curl_easy_reset(h);
    curl_easy_setopt(h, CURLOPT_URL, current.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    // libcurl keeps only the pointer, so the body must outlive the transfer; the caller's
    // reference does.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_USERAGENT, "Brindle");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);  // followed below, same host only
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::min(limits.connect, left).count()));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, discard);
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(1 << 20));
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &cancelled);
    const CURLcode code = curl_easy_perform(h);
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &result.status);
    switch (code) {
      case CURLE_OK: break;
      case CURLE_ABORTED_BY_CALLBACK: return {WebhookOutcome::Cancelled, result.status};
      case CURLE_OPERATION_TIMEDOUT: return {WebhookOutcome::Timeout, result.status};
      case CURLE_COULDNT_CONNECT:
      case CURLE_COULDNT_RESOLVE_HOST: return {WebhookOutcome::Unreachable, result.status};
      case CURLE_URL_MALFORMAT:
      case CURLE_UNSUPPORTED_PROTOCOL: return {WebhookOutcome::BadUrl, result.status};
      default: return {WebhookOutcome::Failed, result.status};
    }
    if (result.status >= 300 && result.status < 400) {
      char* location = nullptr;
      // With following switched off, libcurl still works out the absolute address it would have
      // gone to. It is null without a Location header, and such an answer ends as OtherHost.
      curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location);
      const std::string next = location ? location : "";
      const auto target = target_of(next);
      // A receiver may move to another path or to https, never to another host.
      if (next.empty() || !target || target->host != first->host || !webhook_url_allowed(next)) {
        return {WebhookOutcome::OtherHost, result.status};
      }
      // The next hop is again a POST with the same body, whichever 3xx status was received.
      current = next;
      continue;
    }
    result.outcome = result.status >= 200 && result.status < 300 ? WebhookOutcome::Done : WebhookOutcome::Refused;
    return result;
  }
  // Reached when the last permitted hop redirects too: with max_redirects at 3, that is the fourth
  // request.
  return {WebhookOutcome::Failed, result.status};
}

}  // namespace vey::effects
