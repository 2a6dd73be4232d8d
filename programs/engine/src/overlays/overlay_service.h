#pragma once
// The overlays of the hosted overlay server, from the engine's side: the
// editors' settings (normalised, stored per streamer), the page tokens behind
// the protected links, and the live data computed from the live's events.
// Every change is handed to the publisher as the whole body the page reads.
// All calls come with the engine's state lock held.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "feed.h"
#include "json_util.h"
#include "overlays/live_data.h"
#include "overlays/overlay_texts.h"
#include "overlays/publisher.h"
#include "protocol.h"

namespace vey::overlays {

inline constexpr const char* kOverlaysFile = "overlays.json";
inline constexpr const char* kPicturesFolder = "overlay-pictures";

using Answer = std::expected<json, Refusal>;

// The refusal of every overlay operation whose data does not have the shape it needs.
inline Refusal invalid() { return Refusal{"INVALID_DATA", std::string(texts::kInvalidData)}; }

struct ServiceOptions {
  std::filesystem::path config_dir;
  bool persistent = true;
  std::string overlay_host;  // host of the hosted overlay server, for the links
  std::shared_ptr<Publisher> publisher;
  std::function<std::int64_t()> now_ms;  // wall clock, in milliseconds
};

class OverlayService {
 public:
  explicit OverlayService(ServiceOptions options);

  // Reads the stored settings and tokens (a missing or unreadable file leaves
  // the defaults). Returns the names of files that were unreadable.
  std::vector<std::string> load();
  // The signed-in streamer (empty when none). A change tells the publisher and
  // publishes that streamer's overlays.
  void set_streamer(const std::string& streamer);
  const std::string& streamer() const { return streamer_; }

  // Operations, by family (board_operations.cpp, cards_operation.cpp,
  // follow_operations.cpp). `overlay_id` is the scope of one of the five
  // overlays that share the leader-board editors' actions.
  Answer hosted(const std::string& overlay_id, const json& data);
  Answer cards(const json& data);
  Answer last_follow(const json& data);
  Answer follow_alerts(const json& data);

  // The live (live_hooks): a new live or rehearsal starts empty boards; its
  // events feed them; `flush` publishes what changed since the last flush.
  void live_started(std::string room_prefix);
  void event(const FeedEvent& event);
  void flush();

  // Where the hosted overlays stand (the publisher's status), and a listener
  // told whenever its error may have changed (empty: none).
  PublishStatus publish_status() const { return options_.publisher->status(); }
  void on_publish_status(std::function<void()> listener) { options_.publisher->on_status_change(std::move(listener)); }

  // A save that failed since the last successful one, for the engine's log.
  std::optional<std::string> take_save_failure();

 private:
  struct Link {
    std::string token;
    std::int64_t issued_ms = 0;
  };
  struct Account {
    std::map<std::string, json> settings;  // overlay id → normalised settings
    json card_preview;                      // the cards editor's test card
    std::map<std::string, Link> links;      // overlay id → page token
    std::map<std::string, std::string> picture_names;  // picture id → name
  };

  // Helpers (overlay_service.cpp).
  Account& account();
  json settings_of(const std::string& overlay_id);
  std::expected<void, Refusal> check_streamer(const json& data) const;
  std::expected<void, Refusal> store();
  void publish_config(const std::string& overlay_id);
  void publish_all();
  json config_body(const std::string& overlay_id);
  json fusion_sources_json(bool chosen_only);
  std::string link_url(const std::string& path, const std::string& token) const;
  json link_object(const std::string& overlay_id);
  Answer issue(const std::string& overlay_id);
  Answer revoke(const std::string& overlay_id);
  std::string now_iso() const;
  json top_gift_state();

  ServiceOptions options_;
  std::string streamer_;
  std::map<std::string, Account> accounts_;  // by streamer
  std::optional<std::string> save_failure_;

  // Live data.
  std::string room_prefix_ = "live";
  std::optional<std::string> room_;
  std::uint64_t rooms_ = 0;
  Board likes_;
  Board coins_;
  std::unordered_map<std::string, std::uint64_t> comments_;
  std::string likes_total_ = "0";
  std::optional<TopGift> top_gift_;
  std::optional<TopGift> test_gift_;
  std::int64_t test_expires_ms_ = 0;
  std::uint64_t gift_sequence_ = 0;
  std::uint64_t card_sequence_ = 0;
  bool boards_dirty_ = false;
  bool total_dirty_ = false;
  bool top_dirty_ = false;

  // Follow alerts: the studio's test requests and the "empty the queue" marker.
  json alert_tests_ = json::array();
  std::string alert_clear_;
};

// 32 random lower-case hexadecimal digits.
std::string random_hex_id();

}  // namespace vey::overlays
