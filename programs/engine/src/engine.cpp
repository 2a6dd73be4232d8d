/*
 * Holds the engine's state and connects three sides: requests, the frames of a live or rehearsal
 * feed, and the answers of helpers such as the relay process and the account link. One mutex
 * guards the state, and most helper methods expect their caller to hold it. Callbacks from other
 * threads are posted to the io context, where the timers are armed and cancelled as well. Feed,
 * relay, sign-in and account each have a run number that is raised when they are stopped or
 * replaced, so a late callback can see that it is stale. Changes are not sent on the spot: they
 * are marked, and publish() sends them in batches.
 */
#include "engine.h"

#include <boost/asio/post.hpp>

#include <algorithm>
#include <exception>
#include <unordered_map>

#include "atomic_file.h"
#include "clock.h"
#include "overlays/gifts_pictures.h"
#include "overlays/gifts_publication.h"
#include "overlays/overlay_service.h"
#include "texts.h"
#include "tts/voice_service.h"
#include "viewers/viewer_admin.h"

namespace vey {

namespace asio = boost::asio;
namespace fs = std::filesystem;

json metrics_json(const Metrics& m) {
  return json{{"events", m.events}, {"likes", m.likes},     {"comments", m.comments}, {"gifts", m.gifts},
              {"follows", m.follows}, {"joins", m.joins}, {"shares", m.shares}};
}

// Builds the helpers and wires their callbacks; the saved state is read later, in start(). Until
// then the account is signed out and the interactions are the defaults, and these values remain in
// use for each file that load() cannot read.
Engine::Engine(EngineOptions options, Outbox& outbox, asio::io_context& io)
    : options_(std::move(options)),
      outbox_(outbox),
      io_(io),
      auth_(signed_out_state()),
      interactions_(default_interactions()),
      statistics_(options_.config_dir),
      tiktok_{"idle", std::string(texts::kTiktokIdle)},
      websocket_{"idle", std::string(texts::kWebsocketIdle)},
      publish_timer_(io),
      log_timer_(io),
      sign_in_timer_(io),
      refresh_timer_(io),
      statistics_timer_(io),
      watch_timer_(io),
      relay_watchdog_(io) {
  account_link_ = std::make_unique<AccountLink>(options_.config_dir, make_token_store(options_.config_dir));
  FeedCallbacks callbacks;
  callbacks.connected = [this](std::uint64_t run) { on_feed_connected(run); };
  callbacks.lost = [this](std::uint64_t run, bool was_connected) { on_feed_lost(run, was_connected); };
  callbacks.frame = [this](std::uint64_t run, std::string frame) { on_feed_frame(run, frame); };
  feed_ = std::make_unique<FeedClient>(io_, std::move(callbacks), options_.timings.feed_retry);
  // Voice and viewer answers go straight to the outbox with the id of their request, without the
  // engine's lock. The outbox is captured by reference, so it must outlive both services.
  voices_ = std::make_unique<tts::VoiceService>(
      tts::VoiceServiceOptions{.folder = options_.config_dir / "voices", .host_url = tts::configured_voice_host()},
      [&outbox](std::uint64_t id, const tts::Answer& answer) {
        outbox.send(answer ? reply_ok(id, *answer) : reply_error(id, answer.error()));
      });
  viewers_ = std::make_unique<viewers::ViewerService>(
      options_.config_dir,
      [&outbox](std::uint64_t id, const viewers::Answer& answer) {
        outbox.send(answer ? reply_ok(id, *answer) : reply_error(id, answer.error()));
      },
      [this] {
        // The link's state is part of the snapshot.
        asio::post(io_, [this] {
          std::lock_guard lock(mutex_);
          changed();
        });
      });
}

Engine::~Engine() {
  // Puts an empty handler in place of the engine's before the members are destroyed.
  if (overlays_) overlays_->on_publish_status({});
}

// ---------------------------------------------------------------- start-up

void Engine::start() {
  // Written under the state lock, so no event of the publisher can come
  // before "ready" and the first snapshot.
  std::lock_guard lock(mutex_);
  // Comes first because the calls below read what it loads: the effects need the rows and the game
  // port, the viewer service its address and user name.
  load();
  overlays_start();
  effects_start();
  viewers_->configure(viewers::ViewerSettings{settings_.use_api, settings_.api_url, settings_.username});
  if (auth_.account) {
    // The run is captured now, so that if the account changes before the tokens are loaded, the
    // late result is ignored.
    const std::uint64_t run = account_run_;
    account_link_->load([this, run](std::optional<TokenTimes> times) {
      asio::post(io_, [this, run, times] { account_tokens_loaded(run, times); });
    });
  }
  log(std::string(texts::kLogStarted));
  generation_ = 1;
  // The lines logged so far are left to the first snapshot. Marking them as sent, and the snapshot
  // as no longer pending, keeps the publication already armed by log() from repeating them.
  logs_sent_ = log_.last_id();
  snapshot_pending_ = false;
  outbox_.send(ready_message());
  outbox_.send(event_message("snapshot", snapshot_json(options_.timings.snapshot_event_logs)));
  schedule_watch();
}

void Engine::load() {
  std::error_code ec;
  fs::create_directories(options_.config_dir, ec);
  // Judged by whether the folder is there, not by the result of creating it. Without a folder the
  // engine still runs, but nothing is read from disk and save() does nothing.
  persistent_ = fs::is_directory(options_.config_dir, ec);
  std::vector<std::string> unreadable;
  std::vector<std::string> linked;  // set aside, then written again like an unreadable one
  // An empty result leaves the current default in place. The limit is 64 MiB (64 << 20 bytes)
  // unless the caller passes another.
  auto read = [&](const char* name, std::size_t limit = 64u << 20) -> std::optional<json> {
    if (!persistent_) return std::nullopt;
    LoadedFile file = load_json_file(options_.config_dir / name, limit);
    if (file.corrupt) unreadable.emplace_back(name);
    if (file.link) linked.emplace_back(name);
    return file.value;
  };

  // The journal is read before anything is logged below; loading it later would overwrite those
  // lines.
  if (auto file = read(kLogFile)) log_ = SessionLog::from_file(*file);
  if (auto file = read(kSettingsFile)) settings_ = settings_from_file(*file);
  if (auto file = read(kAuthFile)) auth_ = auth_from_file(*file);
  std::vector<SetAsideRows> set_aside;
  if (auto file = read(kInteractionsFile, kMaxInteractionsFileBytes)) interactions_ = interactions_from_file(std::move(*file), &set_aside);
  const std::optional<json> older_history = read(kStatisticsFile);
  const LiveStatistics::Opened statistics = statistics_.open(persistent_, older_history);
  // The old file is renamed only after a successful import, so a failed one finds it again at the
  // next start.
  if (older_history && !statistics.unavailable && !statistics.import_failed) {
    // Imported: the file is kept under another name, and never read again.
    std::error_code moved;
    fs::rename(options_.config_dir / kStatisticsFile,
               options_.config_dir / (std::string(kStatisticsFile) + ".imported"), moved);
  }

  if (!persistent_) log(std::string(texts::kLogConfigUnavailable));
  if (statistics.database_corrupt) unreadable.emplace_back(kStatisticsDatabase);
  if (statistics.database_link) linked.emplace_back(kStatisticsDatabase);
  for (const auto& name : unreadable) log(texts::fill(texts::kLogFileUnreadable, {name}));
  for (const auto& name : linked) log(texts::fill(texts::kLogFileLink, {name}));
  unreadable.insert(unreadable.end(), linked.begin(), linked.end());
  // insert() reports true only for a name not yet in the set, so the failure is logged once, and a
  // later flush that fails does not say it again.
  if (persistent_ && statistics.unavailable && failing_files_.insert(kStatisticsDatabase).second) {
    log(texts::fill(texts::kLogSaveFailed, {kStatisticsDatabase}));
  }
  if (!set_aside.empty()) {
    // The rows are put aside before the file is written without them; in the other order, a crash
    // in between would lose them.
    keep_set_aside_rows(set_aside);
    save(kInteractionsFile, interactions_file_json(interactions_));
  }
  // A file moved aside is written again at once with the values now in use.
  for (const auto& name : unreadable) {
    if (name == kSettingsFile) save_settings();
    if (name == kAuthFile) save_auth();
    if (name == kInteractionsFile) save(kInteractionsFile, interactions_file_json(interactions_));
  }
}

// ---------------------------------------------------------------- requests

json Engine::handle(const Request& request, bool& exit_after) {
  using Operation = Result (Engine::*)(const json&);
  // Built once, on the first request. A new operation needs an entry here and a method of the same
  // signature; the methods run with the lock held and must not take it themselves.
  static const std::unordered_map<std::string, Operation> kOperations = {
      {"snapshot", &Engine::op_snapshot},
      {"set_settings", &Engine::op_set_settings},
      {"clear_logs", &Engine::op_clear_logs},
      {"connect", &Engine::op_connect},
      {"disconnect", &Engine::op_disconnect},
      {"auth_begin", &Engine::op_auth_begin},
      {"auth_cancel", &Engine::op_auth_cancel},
      {"auth_logout", &Engine::op_auth_logout},
      {"tts_chat", &Engine::op_tts_chat},
      {"tts_voices", &Engine::op_tts_voices},
      {"statistics", &Engine::op_statistics},
      {"simulation_mode", &Engine::op_simulation_mode},
      {"prepare_update", &Engine::op_prepare_update},
      {"shutdown", &Engine::op_shutdown},
      {"interactions", &Engine::op_interactions},
      {"gift_catalog", &Engine::op_gift_catalog},
      {"gift_overlay", &Engine::op_gift_overlay},
      {"interaction_sound", &Engine::op_interaction_sound},
      {"interaction_export", &Engine::op_interaction_export},
      {"interaction_import_preview", &Engine::op_interaction_import_preview},
      {"interaction_import_update_preview", &Engine::op_interaction_import_update_preview},
      {"interaction_import_commit", &Engine::op_interaction_import_commit},
      {"interaction_import_cancel", &Engine::op_interaction_import_cancel},
      {"viewer_admin", &Engine::op_viewer_admin},
      {"likes_overlay", &Engine::op_likes_overlay},
      {"gifters_overlay", &Engine::op_gifters_overlay},
      {"likes_goals", &Engine::op_likes_goals},
      {"top_gift_overlay", &Engine::op_top_gift_overlay},
      {"fusion_overlay", &Engine::op_fusion_overlay},
      {"card_overlay", &Engine::op_card_overlay},
      {"follow_overlay", &Engine::op_follow_overlay},
      {"follow_alerts", &Engine::op_follow_alerts},
      {"dynamic_gifts", &Engine::op_dynamic_gifts},
  };
  exit_after = false;
  const auto found = kOperations.find(request.operation);
  if (found == kOperations.end()) {
    return reply_error(request.id, {"UNKNOWN_OPERATION", std::string(texts::kErrUnknownOperation)});
  }
  Result result;
  try {
    std::lock_guard lock(mutex_);
    // Remembered for operations whose answer comes later from a job, which has to carry the id of
    // this request.
    serving_id_ = request.id;
    result = (this->*(found->second))(request.data);
  } catch (const std::exception&) {
    result = std::unexpected(Refusal{"INTERNAL", std::string(texts::kErrInternal)});
  }
  // Set whatever the operation answered, so a shutdown that fails still tells the caller to exit.
  if (request.operation == "shutdown") exit_after = true;
  // The discarded value is passed through as the sign that there is no reply to send yet.
  if (result && result->is_discarded()) return std::move(*result);  // a job of the operation answers later
  return result ? reply_ok(request.id, std::move(*result)) : reply_error(request.id, result.error());
}

// The live ends first, so its statistics are flushed while files may still be written. Stopping
// the feed and the sign-in and raising the account run make answers still on their way stale, and
// the state they leave behind is what save_all() writes.
void Engine::close() {
  std::lock_guard lock(mutex_);
  if (!files_closed_) end_live();
  effects_close();
  stop_feed();
  end_sign_in();
  ++account_run_;
  if (!files_closed_) save_all();
  // An asio timer must not be used from two threads at once, so the timers are cancelled on the io
  // thread, where they are armed.
  asio::post(io_, [this] {
    statistics_timer_.cancel();
    refresh_timer_.cancel();
    watch_timer_.cancel();
    relay_watchdog_.cancel();
  });
}

// ---------------------------------------------------------------- state

json Engine::snapshot_json(std::size_t log_lines) const {
  json logs = json::array();
  // Only the newest lines are included; publish() sends later ones in messages of their own.
  for (const auto& entry : log_.recent(log_lines)) logs.push_back(log_entry_json(entry));
  const ComponentState api = api_state();
  return json{
      {"generation", generation_},
      {"busy", false},
      {"session_active", statistics_.recording()},
      {"settings", settings_json(settings_)},
      {"states",
       json{{"tiktok", json{{"status", tiktok_.status}, {"text", tiktok_.text}}},
            {"websocket", json{{"status", websocket_.status}, {"text", websocket_.text}}},
            {"api", json{{"status", api.status}, {"text", api.text}}}}},
      {"metrics", metrics_json(metrics_)},
      {"interactions", interactions_model()},
      {"auth", auth_json(auth_)},
      {"auto_connect", auto_connect_json()},
      {"logs", std::move(logs)},
      {"simulation_mode", simulation_mode_},
      {"live_connection", live_connection_},
      {"overlays", overlays_publication()},
  };
}

// The tests run from the strongest reason to the weakest and the first match wins. With a paused
// watch during a simulation, the status is "simulation" while "paused" is still true.
json Engine::auto_connect_json() const {
  const bool paused = settings_.auto_connect && watch_paused_;
  auto state = [paused](std::string_view status, std::string_view text) {
    return json{{"status", status}, {"text", text}, {"paused", paused}};
  };
  if (!settings_.auto_connect) return state("disabled", texts::kAutoDisabled);
  if (simulation_mode_) return state("simulation", texts::kAutoSimulation);
  if (paused) return state("paused", texts::kAutoPaused);
  if (auth_.status != "connected" || !auth_.account) return state("account", texts::kAutoAccount);
  if (tiktok_.status == "connected") return state("live", texts::kAutoLive);
  return state("watching", texts::kAutoWatching);
}

ComponentState Engine::api_state() const {
  // With the server switched off, the viewer service is not asked at all.
  if (!settings_.use_api) return {"disabled", std::string(texts::kApiDisabled)};
  auto [status, text] = viewers_->link_state(settings_.username);
  return {std::move(status), std::move(text)};
}

// To be called, with the lock held, after each change a snapshot shows. The viewer service and the
// overlays are told of the current settings here, so a changed setting needs no call of its own.
// Several calls before the next publication produce one snapshot.
void Engine::changed() {
  viewers_->configure(viewers::ViewerSettings{settings_.use_api, settings_.api_url, settings_.username});
  overlays_streamer();
  ++generation_;
  snapshot_pending_ = true;
  schedule_publish();
  schedule_watch();
}

// Does not mark a snapshot as pending: a line by itself goes out as a small journal message.
void Engine::log(std::string text) {
  log_.add(std::move(text), iso_utc(now_epoch_seconds()));
  save_log_soon();
  schedule_publish();
}

void Engine::set_websocket(ComponentState state) {
  // Each failed attempt to reach a feed reports the same waiting state again; without this test
  // each of them would cause a snapshot.
  if (state == websocket_) return;
  websocket_ = std::move(state);
  changed();
}

// ---------------------------------------------------------------- persistence

void Engine::save(const char* name, const json& content) {
  // After files_closed_ is set, nothing may be written any more, even by a timer that fires late.
  if (!persistent_ || files_closed_) return;
  // A failure is logged, and logging arms another save of the journal. When the journal itself is
  // the failing file, the second failure finds its name already in the set and adds no line, so
  // the two do not feed each other.
  const auto written = write_file_atomic(options_.config_dir / name, dump_json(content));
  if (written) {
    // Forgotten on success, so a new failure later is reported again.
    failing_files_.erase(name);
  } else if (failing_files_.insert(name).second) {
    // Said once per file until it works again, so a broken disk does not fill the log.
    log(texts::fill(texts::kLogSaveFailed, {name}));
  }
}

void Engine::save_settings() { save(kSettingsFile, settings_file_json(settings_)); }
void Engine::save_auth() { save(kAuthFile, auth_file_json(auth_)); }

void Engine::save_log_soon() {
  // The first line arms the timer and those that follow before it fires share the same write.
  if (log_save_armed_ || !persistent_ || files_closed_) return;
  log_save_armed_ = true;
  asio::post(io_, [this] {
    log_timer_.expires_after(options_.timings.log_save_delay);
    log_timer_.async_wait([this](const boost::system::error_code& ec) {
      if (ec) return;
      std::lock_guard lock(mutex_);
      // Cleared before the save, because a failing save logs a line and that line must be able to
      // arm the timer again.
      log_save_armed_ = false;
      save(kLogFile, log_.file_json());
    });
  });
}

void Engine::save_all() {
  save_settings();
  save_auth();
  save(kInteractionsFile, interactions_file_json(interactions_));
  // The journal comes last so that it includes any failure the saves above have just logged.
  save(kLogFile, log_.file_json());
}

// ---------------------------------------------------------------- publishing

void Engine::schedule_publish() {
  // While a publication is armed, further changes simply join it.
  if (publish_armed_) return;
  publish_armed_ = true;
  asio::post(io_, [this] {
    std::chrono::steady_clock::time_point due;
    {
      std::lock_guard lock(mutex_);
      // Keeps the interval between two publications: with 100 ms, and the last one 30 ms ago, the
      // timer fires in 70 ms. After a quiet spell it fires at once.
      due = std::max(std::chrono::steady_clock::now(), last_publish_ + options_.timings.publish_interval);
    }
    publish_timer_.expires_at(due);
    publish_timer_.async_wait([this](const boost::system::error_code& ec) {
      if (!ec) publish();
    });
  });
}

// Messages are built under the lock and sent after it is released, so a slow outbox does not hold
// up the feed or the requests.
void Engine::publish() {
  std::vector<json> messages;
  {
    std::lock_guard lock(mutex_);
    // Cleared before the state is read, so a change made after the lock is released arms a
    // publication of its own.
    publish_armed_ = false;
    last_publish_ = std::chrono::steady_clock::now();
    if (log_.last_id() > logs_sent_) {
      json entries = json::array();
      for (const auto& entry : log_.since(logs_sent_, kMaxLogEntriesPerEvent)) entries.push_back(log_entry_json(entry));
      if (!entries.empty()) messages.push_back(logs_message(std::move(entries)));
      logs_sent_ = log_.last_id();
    }
    if (snapshot_pending_) {
      // A snapshot carries the metrics too.
      messages.push_back(event_message("snapshot", snapshot_json(options_.timings.snapshot_event_logs)));
    } else if (metrics_pending_) {
      messages.push_back(event_message("metrics", metrics_json(metrics_)));
    }
    snapshot_pending_ = false;
    metrics_pending_ = false;
    // Chat lines for the voice were queued by apply_feed_event(); they go out after the snapshot
    // or metrics of the same batch.
    for (auto& message : tts_pending_) messages.push_back(std::move(message));
    tts_pending_.clear();
    overlays_flush();
  }
  for (const auto& message : messages) outbox_.send(message);
}

// ---------------------------------------------------------------- rehearsal feed

void Engine::start_feed(const UrlParts& endpoint, std::chrono::milliseconds keepalive) {
  // Kept for the journal and for the message shown when the relay's port is taken.
  feed_url_ = format_url(endpoint);
  feed_unreachable_logged_ = false;
  feed_failed_attempts_ = 0;
  // The raised run number goes to the client, which hands it back with each callback; those of an
  // earlier run no longer match.
  feed_->start(++feed_run_, endpoint, keepalive);
}

void Engine::stop_feed() {
  feed_->stop();
  ++feed_run_;  // anything still in flight from the old run is dropped
}

void Engine::on_feed_connected(std::uint64_t run) {
  std::lock_guard lock(mutex_);
  // A callback may have been waiting for the lock while the feed was stopped or replaced, so the
  // run is compared only once the lock is held.
  if (run != feed_run_ || !(simulation_mode_ || live_feed_)) return;
  effects_connected();  // like counters start again at each connection
  overlays_feed_connected(run);
  if (live_feed_ && live_relayed_) {
    // The relay is reached; the live itself is joined when it says so.
    disarm_relay_watchdog();
    set_websocket({"connected", std::string(texts::kWebsocketRelayConnected)});
    return;
  }
  if (live_feed_) {
    // The test fixture's feed stands where the relay's would: its link is
    // the live's WebSocket service.
    websocket_ = {"connected", std::string(texts::kWebsocketRelayConnected)};
    // Ends in changed(), which also publishes the websocket_ value assigned directly above.
    live_joined();
    return;
  }
  feed_unreachable_logged_ = false;
  feed_failed_attempts_ = 0;
  log(texts::fill(texts::kLogFeedConnected, {feed_url_}));
  set_websocket({"connected", std::string(texts::kWebsocketConnected)});
}

void Engine::on_feed_lost(std::uint64_t run, bool was_connected) {
  std::lock_guard lock(mutex_);
  if (run != feed_run_) return;
  // The watchdog is armed only when it is not running already. Arming it again at each failed
  // attempt would push its deadline back every time, and a silent relay would not be restarted.
  if (live_feed_ && live_relayed_) {
    // A live stays open across a dropped link to its relay, for as long as
    // the relay comes back.
    if (relay_ && !relay_watchdog_armed_) arm_relay_watchdog();
    set_websocket({"waiting", std::string(texts::kWebsocketRelayWaiting)});
    return;
  }
  if (!simulation_mode_) return;
  // The first failed attempt says nothing, the second logs the address, and later ones are silent
  // until a connection clears the count and the flag.
  if (was_connected) {
    log(std::string(texts::kLogFeedLost));
  } else if (++feed_failed_attempts_ >= 2 && !feed_unreachable_logged_) {
    // The studio switches simulation mode on just before it starts the
    // server, so the first attempt of a run may well find nobody yet.
    feed_unreachable_logged_ = true;
    log(texts::fill(texts::kLogFeedUnreachable, {feed_url_}));
  }
  set_websocket({"waiting", std::string(texts::kWebsocketWaiting)});
}

void Engine::on_feed_frame(std::uint64_t run, const std::string& frame) {
  const auto event = parse_feed_frame(frame);  // parsed before taking the lock
  if (!event) return;
  std::lock_guard lock(mutex_);
  if (run != feed_run_ || !(simulation_mode_ || live_feed_)) return;
  // A status frame steers the live and is not counted as an event; a rehearsal ignores it.
  if (event->kind == FeedKind::Live) {
    if (live_feed_) on_live_status(event->status);
    return;
  }
  // A relay that does not tell the live's state (one the engine did not
  // start) shows it by its events.
  if (live_feed_ && tiktok_.status != "connected") live_joined();
  // Only a live counts in the statistics; a rehearsal never enters them.
  if (live_feed_) record_live_event(*event);
  // Only a real live's interactions go to the points server, never a rehearsal's.
  if (live_feed_ && settings_.use_api) viewers_->push_event(settings_.username, *event);
  // A viewer count has already reached the statistics above and goes no further.
  if (event->kind != FeedKind::Viewers) apply_feed_event(*event);
}

void Engine::apply_feed_event(const FeedEvent& event) {
  // The selected profile's rows react first (or a simulated trigger runs its
  // row): a key press waits for nothing the journal or the counters do.
  if (event.kind != FeedKind::Viewers) effects_event(event);
  overlays_event(event);
  // The counters stop at their maximum instead of wrapping round to zero.
  metrics_.events = saturating_add(metrics_.events, 1);
  const std::string& who = event.user.username;
  switch (event.kind) {
    case FeedKind::Like:
      // Likes arrive by the thousand: counted, not logged line by line.
      metrics_.likes = saturating_add(metrics_.likes, event.count);
      break;
    case FeedKind::Chat: {
      metrics_.comments = saturating_add(metrics_.comments, 1);
      log(texts::fill(texts::kLogChat, {who, event.text}));
      if (!tts_chat_) break;
      // A sliding window of one second: entries older than that leave the front, and the rest are
      // counted. With a limit of 3, a fourth message within the second is still counted and
      // logged, but not offered to the voice.
      const auto now = std::chrono::steady_clock::now();
      while (!tts_recent_.empty() && now - tts_recent_.front() >= std::chrono::seconds(1)) tts_recent_.pop_front();
      // Nobody can listen to more than a few messages a second; the voice
      // queue of the studio drops the rest anyway.
      if (tts_recent_.size() >= options_.timings.tts_events_per_second) break;
      tts_recent_.push_back(now);
      json data{{"text", event.text},
                {"username", who},
                {"nickname", event.user.nickname},
                {"follower", event.user.follower},
                {"subscriber", event.user.subscriber},
                {"moderator", event.user.moderator}};
      // These two members are left out, not sent as null, when the feed gave no value.
      if (event.user.team_level) data["teamLevel"] = *event.user.team_level;
      if (event.user.top_gifter_rank) data["topGifterRank"] = *event.user.top_gifter_rank;
      tts_pending_.push_back(event_message("tts_chat", std::move(data)));
      break;
    }
    case FeedKind::Follow:
      metrics_.follows = saturating_add(metrics_.follows, 1);
      log(texts::fill(texts::kLogFollow, {who}));
      break;
    case FeedKind::Gift:
      // Counts the gifts, not the messages: one event with a count of 5 adds 5 here and 1 to the
      // events.
      metrics_.gifts = saturating_add(metrics_.gifts, event.count);
      log(texts::fill(texts::kLogGift, {who, event.gift_name, std::to_string(event.count)}));
      break;
    case FeedKind::Join:
      metrics_.joins = saturating_add(metrics_.joins, 1);
      log(texts::fill(texts::kLogJoin, {who}));
      break;
    case FeedKind::Share:
      metrics_.shares = saturating_add(metrics_.shares, 1);
      log(texts::fill(texts::kLogShare, {who}));
      break;
    case FeedKind::Interaction:
      // Rows are numbered from 0 inside and from 1 in the journal.
      log(texts::fill(texts::kLogInteraction, {event.profile, std::to_string(event.index + 1)}));
      break;
    case FeedKind::Viewers:
    case FeedKind::Live:
      return;  // a count of viewers is not an event of the live
  }
  // Marks only the metrics, so a busy live sends small messages and not a full snapshot for each
  // event.
  metrics_pending_ = true;
  schedule_publish();
}

// ---------------------------------------------------------------- the live through the relay

bool Engine::start_relay(const UrlParts& endpoint) {
  const auto command = relay_command(options_.server_dir, settings_.node_bin, settings_.username, format_url(endpoint));
  if (!command) return false;
  // Raised before the process starts, so the exit of an earlier relay cannot be taken for this
  // one's.
  const std::uint64_t run = ++relay_run_;
  // Called on the relay's own threads, which stop_relay() may be joining
  // with the mutex held: they only post.
  auto started = RelayProcess::start(
      *command,
      [this, run](int status) {
        asio::post(io_, [this, run, status] {
          std::lock_guard lock(mutex_);
          on_relay_exit(run, status);
        });
      },
      [this, run](std::string line) {
        asio::post(io_, [this, run, line = std::move(line)] {
          std::lock_guard lock(mutex_);
          // Output still queued when the relay is stopped is dropped, because the run has moved on
          // or relay_ is empty.
          if (run == relay_run_ && relay_) log(texts::fill(texts::kLogRelaySays, {line}));
        });
      });
  if (!started) return false;
  // The handlers posted above wait for the lock, which the caller holds, so even a relay that
  // exits at once is handled only after this line.
  relay_ = std::move(*started);
  relay_endpoint_ = endpoint;
  log(texts::fill(texts::kLogRelayStarted, {format_url(endpoint)}));
  // Armed from the start, so a relay whose feed is never reached is restarted too;
  // on_feed_connected() disarms it.
  arm_relay_watchdog();
  return true;
}

void Engine::stop_relay() {
  ++relay_run_;  // an exit already on its way is not news any more
  disarm_relay_watchdog();
  relay_.reset();  // kills it and waits, so its port is free for what comes next
}

void Engine::arm_relay_watchdog() {
  relay_watchdog_armed_ = true;
  // A new number replaces the earlier wait. If arming gives 7 and disarming makes it 8, the wait
  // that carries 7 wakes up, finds no match and does nothing.
  const std::uint64_t generation = ++relay_watchdog_generation_;
  const auto delay = options_.timings.relay_restart;
  asio::post(io_, [this, generation, delay] {
    relay_watchdog_.expires_after(delay);
    relay_watchdog_.async_wait([this, generation](const boost::system::error_code& ec) {
      if (ec) return;
      std::lock_guard lock(mutex_);
      if (generation != relay_watchdog_generation_) return;
      relay_watchdog_armed_ = false;
      on_relay_silent();
    });
  });
}

void Engine::disarm_relay_watchdog() {
  // The timer itself is left to run out, which spares a post to the io thread.
  relay_watchdog_armed_ = false;
  ++relay_watchdog_generation_;
}

// The relay runs but its feed cannot be reached: it hangs (or is stopped).
// It is started again; the live goes on.
void Engine::on_relay_silent() {
  // The live may have ended, or the relay gone, between arming and now.
  if (!relay_ || !live_feed_ || !live_relayed_) return;
  log(std::string(texts::kLogRelayUnresponsive));
  const UrlParts endpoint = relay_endpoint_;
  // The feed is stopped before the relay, so the loss of its connection is already stale news when
  // the process is killed. The statistics are not touched and go on recording the same live.
  stop_feed();
  stop_relay();
  if (!start_relay(endpoint)) {
    live_failed(std::string(texts::kRelayMissing));
    return;
  }
  start_feed(endpoint, options_.timings.relay_silence);
  set_websocket({"connecting", std::string(texts::kWebsocketRelayStarting)});
}

void Engine::on_relay_exit(std::uint64_t run, int status) {
  if (run != relay_run_ || !relay_) return;
  // Emptied before live_failed(), which ends the live through stop_relay() and would otherwise
  // deal with a process that has already gone.
  relay_.reset();
  if (!live_feed_) return;
  const std::string address = feed_url_;
  live_failed(status == kRelayExitPortTaken ? texts::fill(texts::kRelayPortTaken, {address})
                                            : texts::fill(texts::kRelayStopped, {std::to_string(status)}));
}

void Engine::live_joined() {
  // After a reconnection the recording is still open, so the same live continues and is not logged
  // as a new one.
  if (!statistics_.recording()) {
    statistics_.begin(settings_.username, now_epoch_seconds());
    log(texts::fill(texts::kLogLiveConnected, {settings_.username}));
    schedule_statistics_flush();
  }
  tiktok_ = {"connected", std::string(texts::kTiktokConnected)};
  // Raised at each join, reconnections included, even where no new recording begins.
  ++live_connection_;
  changed();
}

// The live cannot go on: relay and feed stop, the statistics end, and the
// reason shows on the TikTok service and in the journal.
void Engine::live_failed(std::string text) {
  // Has to come before the two states are set: it turns the websocket state to idle, which would
  // overwrite the error shown below.
  end_live();
  // The watch tries again every few seconds: the journal says a reason once.
  if (!watch_attempt_ || tiktok_.text != text) log(texts::fill(texts::kLogLiveFailed, {settings_.username, text}));
  // Assigned after the comparison above, which needs the previous text to tell whether this reason
  // has been logged.
  tiktok_ = {"error", std::move(text)};
  websocket_ = {"error", std::string(texts::kWebsocketRelayFailed)};
  changed();
}

// Acts on the state words of the relay; a word not listed here changes nothing.
void Engine::on_live_status(const std::string& status) {
  const std::string& who = settings_.username;
  if (status == "connected") {
    // A repeated "connected" is ignored, so it does not raise the connection count again.
    if (tiktok_.status != "connected") live_joined();
  } else if (status == "connecting") {
    tiktok_ = {"connecting", texts::fill(texts::kLogConnecting, {who})};
    changed();
  } else if (status == "reconnecting") {
    // The text serves as the memory: the first "reconnecting" logs a line, and repeats are silent
    // until the state has changed.
    if (tiktok_.text != texts::kTiktokReconnecting) log(texts::fill(texts::kLogLiveReconnecting, {who}));
    tiktok_ = {"connecting", std::string(texts::kTiktokReconnecting)};
    changed();
  } else if (status == "ended") {
    end_live();
    log(std::string(texts::kLogDisconnected));
    tiktok_ = {"idle", std::string(texts::kTiktokEnded)};
    changed();
  } else if (status == "offline") {
    if (watch_attempt_) {
      // Not an error for the watch: the live has not begun yet.
      end_live();
      tiktok_ = {"idle", texts::fill(texts::kTiktokOffline, {who})};
      changed();
    } else {
      live_failed(texts::fill(texts::kTiktokOffline, {who}));
    }
  } else if (status == "not_found") {
    live_failed(texts::fill(texts::kTiktokNotFound, {who}));
  } else if (status == "private") {
    live_failed(texts::fill(texts::kTiktokPrivate, {who}));
  }
}

// ---------------------------------------------------------------- live statistics

void Engine::record_live_event(const FeedEvent& event) {
  const std::int64_t now = now_epoch_seconds();
  switch (event.kind) {
    case FeedKind::Like: statistics_.add(Counter::Likes, event.count, now); break;
    case FeedKind::Chat: statistics_.add(Counter::Messages, 1, now); break;
    case FeedKind::Follow: statistics_.add(Counter::Follows, 1, now); break;
    case FeedKind::Join: statistics_.add(Counter::Joins, 1, now); break;
    case FeedKind::Share: statistics_.add(Counter::Shares, 1, now); break;
    case FeedKind::Gift:
      statistics_.add(Counter::Gifts, event.count, now);
      // A gift of 10 coins sent 5 times adds 5 gifts and 50 coins.
      statistics_.add(Counter::Coins, event.coins * event.count, now);  // both bounded by the feed: no overflow
      break;
    case FeedKind::Viewers: statistics_.viewers(event.count, now); break;
    case FeedKind::Interaction:
    case FeedKind::Live: break;
  }
}

// May be called when no live is running, since each part checks its own state first. It does not
// call changed(); callers set the final states and then publish them.
void Engine::end_live() {
  stop_relay();
  if (live_feed_) {
    stop_feed();
    live_feed_ = false;
    // During a simulation the websocket state belongs to the rehearsal and is left alone.
    if (!simulation_mode_) websocket_ = {"idle", std::string(texts::kWebsocketIdle)};
    live_relayed_ = false;
  }
  if (statistics_.recording()) {
    statistics_.end(now_epoch_seconds());
    // Written at once, so the end of a live does not wait for the periodic flush.
    flush_statistics();
  }
}

void Engine::flush_statistics() {
  // Follows the same rule as save(): a failure is logged once, and again only after a flush has
  // worked in between.
  if (!persistent_ || files_closed_) return;
  if (statistics_.flush(now_epoch_seconds())) {
    failing_files_.erase(kStatisticsDatabase);
  } else if (failing_files_.insert(kStatisticsDatabase).second) {
    log(texts::fill(texts::kLogSaveFailed, {kStatisticsDatabase}));
  }
}

void Engine::schedule_statistics_flush() {
  if (statistics_timer_armed_) return;
  statistics_timer_armed_ = true;
  asio::post(io_, [this] {
    statistics_timer_.expires_after(options_.timings.statistics_flush);
    statistics_timer_.async_wait([this](const boost::system::error_code& ec) {
      if (ec) return;
      std::lock_guard lock(mutex_);
      // Cleared before rescheduling below; schedule_statistics_flush() returns at once while the
      // flag is set.
      statistics_timer_armed_ = false;
      flush_statistics();
      // Keeps going while a live records, or while an ended one still waits for the disk.
      if (statistics_.recording() || statistics_.unwritten()) schedule_statistics_flush();
    });
  });
}

// ---------------------------------------------------------------- sign-in

void Engine::end_sign_in() {
  if (listener_) listener_->close();
  listener_.reset();
  sign_in_.reset();
  // Makes a timeout or an exchange still under way stale; on_exchanged() then hands back any
  // tokens it receives.
  ++sign_in_run_;
  asio::post(io_, [this] { sign_in_timer_.cancel(); });
}

// Called on the io thread by the callback listener.
CallbackVerdict Engine::on_sign_in_callback(std::uint64_t run, const CallbackQuery& query) {
  std::lock_guard lock(mutex_);
  if (run != sign_in_run_ || !sign_in_) return CallbackVerdict::Refused;
  // Only the browser that carries our random state may finish the sign-in;
  // anything else is turned away and the sign-in keeps waiting.
  if (!query.state || !same_secret(*query.state, sign_in_->state)) {
    log(std::string(texts::kLogAuthBadState));
    return CallbackVerdict::Refused;
  }
  // A second callback with the right state is refused while the first code is being exchanged.
  if (sign_in_->code_taken) {
    log(std::string(texts::kLogAuthReplayed));
    return CallbackVerdict::Refused;
  }
  // The state matched, so this answer belongs to our sign-in: without a code, or with an error, it
  // ends the attempt as denied.
  if (!query.code || query.error) {
    AuthState next = auth_after_failed_sign_in();
    next.status = "error";
    next.message = std::string(texts::kAuthDenied);
    auth_ = std::move(next);
    log(std::string(texts::kLogAuthDenied));
    end_sign_in();
    changed();
    return CallbackVerdict::Accepted;
  }
  // A code is single-use: one seen before (a copied address, a replayed
  // request) is refused here without asking anyone.
  const std::string digest = sha256_hex(*query.code);
  if (used_codes_.contains(digest)) {
    log(std::string(texts::kLogAuthReplayed));
    return CallbackVerdict::Refused;
  }
  // Only the digest is remembered, not the code itself.
  used_codes_.insert(digest);
  // From here the exchange decides the outcome, and on_sign_in_timeout() leaves the sign-in alone.
  sign_in_->code_taken = true;
  // The code is worth something only with the verifier, and only to the
  // maker's server, which holds the client secret: it goes there and is
  // never stored.
  auth_.message = std::string(texts::kAuthVerifying);
  account_link_->exchange(account_api_url(), *query.code, sign_in_->verifier, sign_in_->redirect_uri,
                          [this, run](AccountAnswer answer) {
                            asio::post(io_, [this, run, answer] { on_exchanged(run, answer); });
                          });
  changed();
  return CallbackVerdict::Accepted;
}

AuthState Engine::auth_after_failed_sign_in() const {
  // A failed attempt returns to the account that was linked before, if there was one, so trying to
  // switch accounts does not sign the user out.
  AuthState next = auth_before_sign_in_.account ? auth_before_sign_in_ : signed_out_state();
  next.api_url = auth_.api_url;
  return next;
}

// An address held with the account state takes precedence over the one in the settings.
std::string Engine::account_api_url() const { return auth_.api_url ? *auth_.api_url : settings_.api_url; }

void Engine::on_exchanged(std::uint64_t run, const AccountAnswer& answer) {
  std::lock_guard lock(mutex_);
  // The sign-in may have been cancelled, or replaced by another, while the server was answering.
  if (run != sign_in_run_ || !sign_in_) {
    // Cancelled meanwhile: the tokens are given back at once.
    if (answer.grant) account_link_->discard(answer.grant, account_api_url());
    return;
  }
  // An answer of Done without an account does not count as verified; it falls through and is shown
  // as unavailable.
  if (answer.outcome == LinkOutcome::Done && answer.account) {
    const VerifiedAccount& verified = *answer.account;
    account_link_->adopt(answer.grant, account_api_url());
    // Built from scratch, so nothing of an earlier account remains except the server address,
    // which is copied before auth_ is replaced.
    AuthState next;
    next.status = "connected";
    next.message = std::string(texts::kAuthConnected);
    next.api_url = auth_.api_url;
    next.account = Account{verified.username, verified.display_name, verified.avatar_url};
    auth_ = std::move(next);
    watch_paused_ = false;
    end_sign_in();
    // Raised before the refresh is scheduled: refreshes belonging to the previous account become
    // stale, and the new one carries the current number.
    ++account_run_;
    token_times_ = answer.times;
    refresh_retry_logged_ = false;
    schedule_refresh(account_run_, answer.times);
    save_auth();
    log(texts::fill(texts::kLogAuthVerified, {verified.username}));
    changed();
    return;
  }
  AuthState next = auth_after_failed_sign_in();
  if (answer.outcome == LinkOutcome::Refused) {
    next.status = "error";
    next.message = std::string(texts::kAuthRefused);
    log(std::string(texts::kLogAuthRefused));
  } else {
    next.status = "unavailable";
    next.message = std::string(texts::kAuthUnverified);
    log(std::string(texts::kLogAuthUnverified));
  }
  auth_ = std::move(next);
  end_sign_in();
  changed();
}

// ---------------------------------------------------------------- account tokens

void Engine::account_tokens_loaded(std::uint64_t run, const std::optional<TokenTimes>& times) {
  std::lock_guard lock(mutex_);
  // While a sign-in is running the stored tokens are left out of it, as the sign-in will settle
  // the account's state.
  if (run != account_run_ || !auth_.account || sign_in_) return;
  const std::int64_t now = now_epoch_seconds();
  if (!times || times->refresh_expires_at <= now) {
    // Without tokens the account cannot be vouched for any more.
    if (auth_.status != "expired") account_expired();
    return;
  }
  token_times_ = *times;
  // An expired account stays so until a new sign-in, so no refresh is scheduled for it.
  if (auth_.status == "expired") return;
  schedule_refresh(run, *times);
}

// The account itself is kept, so its name can still be shown; only the tokens are forgotten.
// Raising the run makes a refresh already under way stale.
void Engine::account_expired() {
  auth_.status = "expired";
  auth_.message = std::string(texts::kAuthExpired);
  ++account_run_;
  account_link_->forget();
  save_auth();
  log(std::string(texts::kLogAuthExpired));
  changed();
}

void Engine::schedule_refresh(std::uint64_t run, const TokenTimes& times) {
  const std::int64_t lifetime = times.access_lifetime > 0 ? times.access_lifetime : 2 * options_.timings.token_refresh_margin.count();
  // The margin is at most half the lifetime, or a short-lived token would be due for refresh as
  // soon as it arrived. With a margin of 300 s and a lifetime of 400 s, the refresh comes 200 s
  // before expiry. An unknown lifetime counts as twice the margin, which leaves the margin
  // unchanged.
  const std::int64_t margin = std::min<std::int64_t>(options_.timings.token_refresh_margin.count(), lifetime / 2);
  // A token already inside its margin gives 0 and is refreshed at once.
  const std::int64_t delay = std::max<std::int64_t>(0, times.access_expires_at - margin - now_epoch_seconds());
  schedule_refresh(run, std::chrono::seconds(delay));
}

void Engine::schedule_refresh(std::uint64_t run, std::chrono::seconds delay) {
  asio::post(io_, [this, run, delay] {
    // Setting a new expiry cancels the wait before it, so one refresh at most is pending on this
    // timer.
    refresh_timer_.expires_after(delay);
    refresh_timer_.async_wait([this, run](const boost::system::error_code& ec) {
      if (!ec) on_refresh_due(run);
    });
  });
}

void Engine::on_refresh_due(std::uint64_t run) {
  std::lock_guard lock(mutex_);
  // The account may have been removed or replaced since the timer was armed.
  if (run != account_run_ || !auth_.account) return;
  account_link_->refresh(account_api_url(), [this, run](AccountAnswer answer) {
    asio::post(io_, [this, run, answer] { on_refreshed(run, answer); });
  });
}

void Engine::on_refreshed(std::uint64_t run, const AccountAnswer& answer) {
  std::lock_guard lock(mutex_);
  if (run != account_run_ || !auth_.account) return;
  // A refusal is final: trying again with the same tokens would not help, so the account expires.
  if (answer.outcome == LinkOutcome::Refused) {
    account_expired();
    return;
  }
  if (answer.outcome == LinkOutcome::Unreachable) {
    // Short-lived tokens are tried again sooner, so they do not lapse between tries.
    auto retry = options_.timings.token_retry;
    if (token_times_.access_lifetime > 0) {
      // A quarter of the lifetime, but at least 1 s: a lifetime of 60 s is retried after 15 s at
      // the latest, and one of 3 s after 1 s, where 3 / 4 would give 0. With an unknown lifetime
      // the configured delay is used.
      retry = std::min(retry, std::chrono::seconds(std::max<std::int64_t>(1, token_times_.access_lifetime / 4)));
    }
    // Logged once for each outage; a successful refresh clears the flag.
    if (!refresh_retry_logged_) {
      refresh_retry_logged_ = true;
      log(texts::fill(texts::kLogAuthRefreshLater, {std::to_string(retry.count())}));
    }
    // The account stays usable while its token does; past that, the
    // identity is kept but shown as waiting for the server.
    if (now_epoch_seconds() >= token_times_.access_expires_at && auth_.status != "unavailable") {
      auth_.status = "unavailable";
      auth_.message = std::string(texts::kAuthServerDown);
      changed();
    }
    schedule_refresh(run, retry);
    return;
  }
  refresh_retry_logged_ = false;
  token_times_ = answer.times;
  // Must be read before the status is overwritten. A routine refresh that changes neither the
  // status nor the account is neither saved nor published.
  bool visible = auth_.status != "connected";
  auth_.status = "connected";
  auth_.message = std::string(texts::kAuthConnected);
  if (answer.account) {
    // TikTok's word on the account is taken afresh: a new name or picture shows.
    Account fresh{answer.account->username, answer.account->display_name, answer.account->avatar_url};
    if (auth_.account->username != fresh.username || auth_.account->display_name != fresh.display_name ||
        auth_.account->avatar_url != fresh.avatar_url) {
      auth_.account = std::move(fresh);
      visible = true;
    }
  }
  if (visible) {
    save_auth();
    changed();
  }
  // The next refresh follows the expiry of the new token, so the chain continues for as long as
  // the server accepts it.
  schedule_refresh(run, answer.times);
}

void Engine::on_sign_in_timeout(std::uint64_t run) {
  std::lock_guard lock(mutex_);
  // Once a code has been taken, the answer to the exchange ends the sign-in, however late it
  // comes.
  if (run != sign_in_run_ || !sign_in_ || sign_in_->code_taken) return;
  AuthState next = auth_after_failed_sign_in();
  next.status = "error";
  next.message = std::string(texts::kAuthTimedOut);
  auth_ = std::move(next);
  log(std::string(texts::kLogAuthTimedOut));
  end_sign_in();
  changed();
}

}  // namespace vey
