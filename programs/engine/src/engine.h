#pragma once
// The engine's state and its operations. Requests are served on the main
// thread; the rehearsal feed, the sign-in listener and the event publisher
// run on the io_context thread. One mutex guards the whole state.
#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "account_link.h"
#include "auth.h"
#include "auth_callback.h"
#include "feed.h"
#include "feed_client.h"
#include "game_import.h"
#include "interactions.h"
#include "live_statistics.h"
#include "json_util.h"
#include "outbox.h"
#include "protocol.h"
#include "relay_process.h"
#include "session_log.h"
#include "settings.h"

namespace vey {

namespace tts {
class VoiceService;
}
namespace effects {
struct EngineEffects;
}
namespace viewers {
class ViewerService;
}
namespace overlays {
class Publisher;
class OverlayService;
class GiftsPublication;
class GiftPictures;
}

// State files in the config folder.
inline constexpr const char* kSettingsFile = "settings.json";
inline constexpr const char* kLogFile = "session-log.json";
inline constexpr const char* kAuthFile = "auth.json";
inline constexpr const char* kInteractionsFile = "interactions.json";
// Larger than any other state file may be: files written before profiles
// were bounded held every game definition once per action.
inline constexpr std::size_t kMaxInteractionsFileBytes = 512u << 20;
inline constexpr const char* kStatisticsFile = "statistics.json";  // older history, imported once into statistics.db

// Test-only: "connect" takes the feed at the "ws_url" setting (this computer
// only) as the streamer's real live. The studio never passes it.
inline constexpr const char* kLiveFixture = "--live-feed-fixture";

struct Timings {
  std::chrono::milliseconds publish_interval{200};  // at most five batches of events a second
  std::chrono::milliseconds feed_retry{500};
  std::chrono::milliseconds log_save_delay{1'000};
  std::chrono::seconds sign_in_timeout{600};
  // TikTok tokens are renewed this long before they expire (at most half
  // their life), and tried again this often while the server is away.
  std::chrono::seconds token_refresh_margin{300};
  std::chrono::seconds token_retry{30};
  std::size_t tts_events_per_second = 20;
  std::size_t snapshot_event_logs = 100;  // log lines carried by snapshot events (replies carry them all)
  std::chrono::milliseconds statistics_flush{5'000};  // what a crash of the engine may lose of a live
  std::chrono::milliseconds live_watch{10'000};  // how often the automatic connection looks for the live
  // The feed link to the engine's own relay is checked with pings: silent
  // this long, it is lost. A relay that cannot be reached for
  // `relay_restart` since it started or its link was lost is restarted.
  std::chrono::milliseconds relay_silence{10'000};
  std::chrono::milliseconds relay_restart{15'000};
};

struct EngineOptions {
  std::filesystem::path config_dir;
  std::filesystem::path server_dir;
  std::set<std::string> fixtures;
  Timings timings;
  // Where the overlay operations send settings, data and tokens for the
  // hosted overlay server; a recording publisher when none is given.
  std::shared_ptr<overlays::Publisher> publisher;
};

struct ComponentState {
  std::string status;
  std::string text;
  bool operator==(const ComponentState&) const = default;
};

struct Metrics {
  std::uint64_t events = 0, likes = 0, comments = 0, gifts = 0, follows = 0, joins = 0, shares = 0;
};

json metrics_json(const Metrics& metrics);

class Engine {
 public:
  Engine(EngineOptions options, Outbox& outbox, boost::asio::io_context& io);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Loads the state from the config folder, then announces "ready" and the
  // first snapshot.
  void start();

  // Serves one request and returns its reply message. `exit_after` is set
  // when the engine must end once the reply is written.
  json handle(const Request& request, bool& exit_after);

  // Stops the feed and the sign-in, and writes every state file unless
  // "shutdown" already did.
  void close();

 private:
  using Result = std::expected<json, Refusal>;

  // Operations (engine_operations.cpp); called with the mutex held.
  Result op_snapshot(const json& data);
  Result op_set_settings(const json& data);
  Result op_clear_logs(const json& data);
  Result op_connect(const json& data);
  Result op_disconnect(const json& data);
  Result op_auth_begin(const json& data);
  Result op_auth_cancel(const json& data);
  Result op_auth_logout(const json& data);
  Result op_tts_chat(const json& data);
  Result op_statistics(const json& data);
  Result connect_fixture_live(const json& data);
  Result op_simulation_mode(const json& data);
  Result op_prepare_update(const json& data);
  Result op_shutdown(const json& data);

  // Interaction profiles, their files and the gift catalogue
  // (interactions_operations.cpp); called with the mutex held.
  Result op_interactions(const json& data);
  Result op_gift_catalog(const json& data);
  Result op_gift_overlay(const json& data);
  bool profiles_name_gift_picture(const std::string& url) const;
  Result op_interaction_sound(const json& data);
  Result op_interaction_export(const json& data);
  Result op_interaction_import_preview(const json& data);
  Result op_interaction_import_update_preview(const json& data);
  Result op_interaction_import_commit(const json& data);
  Result op_interaction_import_cancel(const json& data);
  json interactions_model() const;           // the InteractionsModel, effects' members merged
  Result interactions_stored(bool rows_changed);  // saves, tells the effects, answers the model
  void add_profile(InteractionProfile profile);   // appended and selected
  void keep_set_aside_rows(const std::vector<SetAsideRows>& aside);  // written to a backup, said in the journal

  // Interaction rows and their effects (effects_hooks.cpp); called with the
  // mutex held. `interactions_changed` follows every change of the selected
  // profile, its rows or the automatic-actions switch; the members are added
  // to every interactions model the engine sends ("active", "gameSync");
  // the action serves "test", "stop", "game_sync" and "game_target".
  void interactions_changed();
  json interaction_effect_members() const;
  Result interaction_effect_action(const std::string& action, const json& data);

  // The effects themselves (effects_hooks.cpp): the selected profile's rows
  // read as rules, their counters, the runners and the game link. Called
  // with the mutex held: `effects_start` once loaded, `effects_event` for
  // every event of the feed (a live or a rehearsal), `effects_connected`
  // when a feed connects (counters start again), `effects_close` at the end.
  void effects_start();
  void effects_event(const FeedEvent& event);
  void effects_connected();
  void effects_close();
  bool effects_active() const;
  void effects_log(std::string text);  // from any thread, without the mutex
  void effects_game_joined(const std::string& instance_id, const std::string& game_name, const std::string& game_version);
  void effects_game_left(const std::string& instance_id);
  void effects_game_message(const std::string& instance_id, const json& message);
  void effects_game_flush();
  std::shared_ptr<effects::EngineEffects> effects_;

  // State helpers; called with the mutex held.
  json snapshot_json(std::size_t log_lines) const;
  json auto_connect_json() const;
  ComponentState api_state() const;
  void changed();  // a snapshot-visible change: new generation, snapshot event
  void log(std::string text);
  void set_websocket(ComponentState state);

  // Persistence; called with the mutex held.
  void load();
  void save(const char* name, const json& content);
  void save_settings();
  void save_auth();
  void save_log_soon();
  void save_all();

  // Publishing (timer on the io thread).
  void schedule_publish();
  void publish();

  // Rehearsal feed (callbacks on the io thread).
  // `keepalive`: see FeedClient::start.
  void start_feed(const UrlParts& endpoint, std::chrono::milliseconds keepalive = {});
  void stop_feed();
  void on_feed_connected(std::uint64_t run);
  void on_feed_lost(std::uint64_t run, bool was_connected);
  void on_feed_frame(std::uint64_t run, const std::string& frame);
  void apply_feed_event(const FeedEvent& event);

  // The live through the TikTok relay; called with the mutex held.
  Result connect_live(const json& data);
  bool start_relay(const UrlParts& endpoint);
  void stop_relay();
  void on_relay_exit(std::uint64_t run, int status);
  void arm_relay_watchdog();
  void disarm_relay_watchdog();
  void on_relay_silent();
  void on_live_status(const std::string& status);
  void live_joined();
  void live_failed(std::string text);

  // The automatic connection (live_watch.cpp): while it is on and not paused,
  // with a signed-in account, it tries the account's live every few seconds
  // until the relay says it is on. Called with the mutex held.
  bool watching() const;
  void schedule_watch();
  void watch_tick();

  // Statistics of the live being recorded; called with the mutex held.
  void record_live_event(const FeedEvent& event);
  void end_live();
  void flush_statistics();
  void schedule_statistics_flush();

  // Sign-in (callbacks on the io thread).
  void end_sign_in();
  CallbackVerdict on_sign_in_callback(std::uint64_t run, const CallbackQuery& query);
  void on_sign_in_timeout(std::uint64_t run);
  void on_exchanged(std::uint64_t run, const AccountAnswer& answer);
  AuthState auth_after_failed_sign_in() const;
  std::string account_api_url() const;

  // The signed-in account's tokens (callbacks on the io thread).
  void account_tokens_loaded(std::uint64_t run, const std::optional<TokenTimes>& times);
  void schedule_refresh(std::uint64_t run, std::chrono::seconds delay);
  void schedule_refresh(std::uint64_t run, const TokenTimes& times);
  void on_refresh_due(std::uint64_t run);
  void on_refreshed(std::uint64_t run, const AccountAnswer& answer);
  void account_expired();

  EngineOptions options_;
  Outbox& outbox_;
  boost::asio::io_context& io_;
  mutable std::mutex mutex_;

  Settings settings_;
  SessionLog log_;
  AuthState auth_;
  Interactions interactions_;
  GameImports game_imports_;  // game profile files waiting for the streamer's choice
  LiveStatistics statistics_;
  bool live_feed_ = false;  // the feed is a live, not a rehearsal
  bool live_relayed_ = false;  // that live's feed comes from a TikTok relay (not the test fixture)
  bool statistics_timer_armed_ = false;
  Metrics metrics_;
  ComponentState tiktok_;
  ComponentState websocket_;
  bool watch_paused_ = false;
  bool watch_armed_ = false;
  bool watch_attempt_ = false;  // the live under way was started by the watch
  bool watch_announced_ = false;  // the journal said the watch is looking
  bool simulation_mode_ = false;
  bool tts_chat_ = false;
  std::uint64_t generation_ = 0;
  // Raised each time a live is joined (a reconnection too): what tells the
  // studio that chat from before belongs to another connection, which the
  // generation, raised by any change, cannot.
  std::uint64_t live_connection_ = 0;
  bool persistent_ = true;
  // Set once "shutdown" has written every file: the shell ends us as soon as
  // it has the reply, and a write cut short there would leave a temporary
  // file behind, so nothing touches the folder afterwards.
  bool files_closed_ = false;
  std::set<std::string> failing_files_;

  // Publishing.
  bool snapshot_pending_ = false;
  bool metrics_pending_ = false;
  std::uint64_t logs_sent_ = 0;
  std::vector<json> tts_pending_;
  std::deque<std::chrono::steady_clock::time_point> tts_recent_;
  bool publish_armed_ = false;
  std::chrono::steady_clock::time_point last_publish_{};
  boost::asio::steady_timer publish_timer_;
  bool log_save_armed_ = false;
  boost::asio::steady_timer log_timer_;

  // Rehearsal feed.
  std::unique_ptr<FeedClient> feed_;
  std::uint64_t feed_run_ = 0;
  std::string feed_url_;
  bool feed_unreachable_logged_ = false;
  int feed_failed_attempts_ = 0;  // in a row, since the run began or last connected

  // The TikTok relay of the live, when the engine started one.
  std::unique_ptr<RelayProcess> relay_;
  std::uint64_t relay_run_ = 0;
  UrlParts relay_endpoint_;
  // Restarts a relay that stops answering: armed when it starts and when its
  // link is lost, disarmed when the link is up.
  boost::asio::steady_timer relay_watchdog_;
  std::uint64_t relay_watchdog_generation_ = 0;
  bool relay_watchdog_armed_ = false;

  // Sign-in under way.
  std::shared_ptr<CallbackListener> listener_;
  std::optional<SignIn> sign_in_;
  std::uint64_t sign_in_run_ = 0;
  AuthState auth_before_sign_in_;
  boost::asio::steady_timer sign_in_timer_;
  std::set<std::string> used_codes_;  // digests of the codes already taken back from a browser

  // The signed-in account's tokens: `account_run_` changes with every new
  // account or sign-out, so answers about an older one are dropped.
  std::unique_ptr<AccountLink> account_link_;
  std::uint64_t account_run_ = 0;
  TokenTimes token_times_;
  bool refresh_retry_logged_ = false;
  boost::asio::steady_timer refresh_timer_;
  boost::asio::steady_timer statistics_timer_;  // writes the live's minutes
  boost::asio::steady_timer watch_timer_;

  // Overlays of the hosted overlay server (overlays/live_hooks.cpp): the
  // editors' operations, the streamer they belong to, and the live's events
  // turned into their data. Called with the mutex held.
  Result op_likes_overlay(const json& data);
  Result op_gifters_overlay(const json& data);
  Result op_likes_goals(const json& data);
  Result op_top_gift_overlay(const json& data);
  Result op_fusion_overlay(const json& data);
  Result op_card_overlay(const json& data);
  Result op_follow_overlay(const json& data);
  Result op_follow_alerts(const json& data);
  Result op_dynamic_gifts(const json& data);
  void overlays_start();
  void overlays_streamer();
  json overlays_publication() const;  // whether the hosted overlays are up to date, and why not          // after any change of the account or the user name
  void overlays_fixture_live();      // self-test: the live the overlay editors' previews find
  void overlays_feed_connected(std::uint64_t run);
  void overlays_event(const FeedEvent& event);
  void overlays_flush();
  Result overlay_answer(std::expected<json, Refusal> answer);
  std::unique_ptr<overlays::OverlayService> overlays_;
  std::unique_ptr<overlays::GiftsPublication> gifts_;  // the interactions overlay's live publication
  std::unique_ptr<overlays::GiftPictures> gift_pictures_;  // gift pictures fetched for it, made on first need
  std::uint64_t overlays_run_ = 0;  // the feed run whose live the overlays show

  // Local voices ("tts_voices", tts/voice_service.h). Downloads and syntheses
  // run on the service's own threads and answer their request themselves:
  // the operation then returns a discarded value and handle() sends nothing.
  // Declared last, so its threads end before anything else goes.
  Result op_tts_voices(const json& data);
  std::uint64_t serving_id_ = 0;  // id of the request being served
  std::unique_ptr<tts::VoiceService> voices_;

  // Viewer tools and the points server link ("viewer_admin",
  // viewers/viewer_admin.h): its requests also run on its own threads, and
  // it queues the interactions of real lives for the server.
  Result op_viewer_admin(const json& data);
  std::unique_ptr<viewers::ViewerService> viewers_;
};

}  // namespace vey
