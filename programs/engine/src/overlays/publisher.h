#pragma once
// What the overlay operations hand to the hosted overlay server. The
// operations only state the newest truth; the publisher delivers it on a
// worker of its own, retries with back-off while the server is unreachable,
// and never lets an older value overwrite a newer one. The operations never
// wait on the network, except for the page tokens, whose answer the link
// panel shows.
#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vey::overlays {

// Where to publish (the server's address and the publish key) is the
// publisher's own configuration; the engine only tells it whose overlays
// these are. Until both are known the publisher keeps the newest state and
// sends it once they are.

struct PublishStatus {
  bool configured = false;
  bool reachable = false;
  std::size_t waiting = 0;  // values not delivered yet
  std::string last_error;   // a French text for the editors, empty when fine
};

struct TokenReply {
  bool ok = false;
  std::string token;  // ovl_… on success of an issue
  int revoked = 0;    // on success of a revoke
  std::string error;  // a French text when !ok
};

class Publisher {
 public:
  virtual ~Publisher() = default;
  // The streamer's user name (1-64 of a-z 0-9 . _), empty when signed out.
  virtual void set_streamer(const std::string& streamer) = 0;
  // The whole body the page reads at /overlays/<id>/config ({"settings":…} and
  // the overlay's live data beside it). Latest wins per overlay id.
  virtual void put_config(const std::string& overlay_id, const nlohmann::json& body) = 0;
  // A PNG picture under its 32-hex id (follow alerts' pictures, the gifts
  // overlay's picture). Latest wins per id.
  virtual void put_picture(const std::string& id, std::string png) = 0;
  // Feed items, delivered in order; kept (bounded) while the server is down.
  virtual void push_follow(const nlohmann::json& viewer, const std::string& requested_at) = 0;
  // {"viewer":…, "trigger":…, "event_id":…, "requested_at":…}
  virtual void push_card(const nlohmann::json& card) = 0;
  // Page tokens: synchronous with a short deadline.
  virtual TokenReply issue_token(const std::string& overlay_id) = 0;
  virtual TokenReply revoke_tokens(const std::string& overlay_id) = 0;
  virtual PublishStatus status() const = 0;
};

// Records everything it is given: for tests, and for an engine that has no
// overlay server configured yet.
class RecordingPublisher : public Publisher {
 public:
  std::string streamer;
  std::map<std::string, nlohmann::json> configs;
  std::map<std::string, std::string> pictures;
  std::vector<nlohmann::json> follows;
  std::vector<nlohmann::json> cards;
  int issued = 0;

  void set_streamer(const std::string& s) override { streamer = s; }
  void put_config(const std::string& id, const nlohmann::json& body) override { configs[id] = body; }
  void put_picture(const std::string& id, std::string png) override { pictures[id] = std::move(png); }
  void push_follow(const nlohmann::json& viewer, const std::string& at) override {
    follows.push_back({{"viewer", viewer}, {"requested_at", at}});
  }
  void push_card(const nlohmann::json& card) override { cards.push_back(card); }
  TokenReply issue_token(const std::string&) override {
    ++issued;
    TokenReply reply;
    reply.ok = true;
    reply.token = "ovl_" + std::string(43, static_cast<char>('A' + issued % 26));
    return reply;
  }
  TokenReply revoke_tokens(const std::string&) override {
    TokenReply reply;
    reply.ok = true;
    reply.revoked = 1;
    return reply;
  }
  PublishStatus status() const override {
    PublishStatus now;
    now.configured = !streamer.empty();
    now.reachable = true;
    return now;
  }
};

}  // namespace vey::overlays
