#pragma once
// Webhook calls of the interaction rows: an HTTP(S) POST of a small JSON
// body (its members are listed in FEED.md) to the receiver a game runs.
// Calls are bounded in time, follow redirects only to the same host, and may
// be cancelled while they run.
#include <chrono>
#include <functional>
#include <string>

#include "effects/rules.h"

namespace vey::effects {

struct WebhookLimits {
  std::chrono::milliseconds connect{3'000};
  std::chrono::milliseconds total{5'000};
  int max_redirects = 3;
};

enum class WebhookOutcome { Done, Refused, Timeout, Unreachable, BadUrl, OtherHost, Failed, Cancelled };

struct WebhookResult {
  WebhookOutcome outcome = WebhookOutcome::Failed;
  long status = 0;  // the last HTTP status received
};

// The same rule as the editor's: http or https, a host, no user name or
// password, no fragment, at most 8192 characters, no white space, braces or
// control characters.
bool webhook_url_allowed(const std::string& url);

// The receiver a call goes to: scheme, host and port ("http://host:80"); the
// address itself when it cannot be parsed.
std::string webhook_receiver(const std::string& url);

// What a webhook body or a game effect says of the event: "user" and, by
// type, "gift" {id, name, coins, repeat, value}, "likes" or "text".
void add_event_members(json& object, const EffectEvent& event);

// The body sent for an event (nullptr for a test or a simulated trigger).
std::string webhook_body(const EffectEvent* event, std::string_view event_type, const std::string& action_name,
                         const std::string& profile, bool test);

// Posts bodies as application/json, one call at a time. It keeps its
// connections open between calls, so a receiver called for every gift of a
// busy live is not reconnected each time.
class WebhookClient {
 public:
  WebhookClient();
  ~WebhookClient();
  WebhookClient(const WebhookClient&) = delete;
  WebhookClient& operator=(const WebhookClient&) = delete;

  // `cancelled` is asked now and then while the call runs.
  WebhookResult post(const std::string& url, const std::string& body, const WebhookLimits& limits,
                     const std::function<bool()>& cancelled);

 private:
  void* curl_;  // CURL*
};

}  // namespace vey::effects
