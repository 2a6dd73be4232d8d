#pragma once
// What the overlay operations hand to the hosted overlay server. The
// operations only state the newest truth; the publisher delivers it on a
// worker of its own, retries with back-off while the server is unreachable,
// and never lets an older value overwrite a newer one. The operations never
// wait on the network, except for the page tokens, whose answer the link
// panel shows.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>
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
  std::uint64_t feed_requests = 0;  // requests (or socket messages) that carried follows or cards, since the start
  bool feed_socket = false;  // follows and cards travel over the server's feed socket
  std::string last_error;   // a French text for the editors, empty when fine
};

struct TokenReply {
  bool ok = false;
  std::string token;  // ovl_… on success of an issue
  int revoked = 0;    // on success of a revoke
  std::string error;  // a French text when !ok
};

// The interactions overlay's calls (gifts): synchronous, since the studio
// waits to show whether its composition is online.
struct GiftsReply {
  enum class Kind { ok, conflict, failed } kind = Kind::failed;
  std::string token;          // a link's page token
  std::uint64_t revision = 0;  // after a publish: the new one; on conflict: the server's
  std::string sha256;         // of the published picture
  std::string published_at;
  std::string error;          // a French text when failed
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
  // Called, from any thread and without the publisher's lock, whenever the
  // status's `last_error` may have changed: the studio shows it.
  virtual void on_status_change(std::function<void()> listener) { (void)listener; }

  // The interactions overlay, per project (`project`: 32 hex digits). A
  // project's new link revokes its older ones; a picture is taken only when
  // made from the server's current revision (`base`), else a conflict.
  virtual GiftsReply gifts_link(const std::string& streamer, const std::string& project) = 0;
  virtual GiftsReply gifts_revoke(const std::string& streamer, const std::string& project) = 0;
  virtual GiftsReply gifts_publish(const std::string& streamer, const std::string& project, std::uint64_t base,
                                   const std::string& png) = 0;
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
  struct GiftsProject {
    std::uint64_t revision = 0;
    std::string png;
    std::string token;  // the valid link, empty when revoked
  };
  std::map<std::pair<std::string, std::string>, GiftsProject> gifts;  // (streamer, project)
  int gifts_links = 0;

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
  GiftsReply gifts_link(const std::string& s, const std::string& project) override {
    GiftsReply reply;
    reply.kind = GiftsReply::Kind::ok;
    reply.token = "ovl_" + std::string(42, 'g') + static_cast<char>('A' + ++gifts_links % 26);
    gifts[{s, project}].token = reply.token;
    return reply;
  }
  GiftsReply gifts_revoke(const std::string& s, const std::string& project) override {
    gifts[{s, project}].token.clear();
    GiftsReply reply;
    reply.kind = GiftsReply::Kind::ok;
    return reply;
  }
  GiftsReply gifts_publish(const std::string& s, const std::string& project, std::uint64_t base,
                           const std::string& png) override {
    GiftsProject& stored = gifts[{s, project}];
    GiftsReply reply;
    reply.revision = stored.revision;
    if (base != stored.revision) {
      reply.kind = GiftsReply::Kind::conflict;
      return reply;
    }
    stored.revision = base + 1;
    stored.png = png;
    reply.kind = GiftsReply::Kind::ok;
    reply.revision = stored.revision;
    reply.sha256 = "recorded-" + std::to_string(stored.revision);
    reply.published_at = "2026-01-01T00:00:00.000Z";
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
