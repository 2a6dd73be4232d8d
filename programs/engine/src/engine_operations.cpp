// The bodies of the protocol operations. Each runs with the engine's mutex
// held and answers a JSON value or a refusal.
#include <boost/asio/post.hpp>

#include "clock.h"
#include "engine.h"
#include "texts.h"
#include "urls.h"

namespace vey {

namespace asio = boost::asio;

namespace {

std::expected<bool, Refusal> read_enabled(const json& data) {
  const json* enabled = member(data, "enabled");
  if (!enabled || !enabled->is_boolean()) {
    return std::unexpected(Refusal{"INVALID_DATA", std::string(texts::kErrEnabledFlag)});
  }
  return enabled->get<bool>();
}

// The rehearsal feed may only come from this computer.
std::optional<UrlParts> local_feed_endpoint(std::string_view ws_url) {
  auto url = parse_url(ws_url);
  if (!url || url->scheme != "ws" || !is_loopback_host(url->host)) return std::nullopt;
  return url;
}

Refusal simulation_url_refusal() { return {"SIMULATION_URL", std::string(texts::kErrSimulationUrl)}; }

}  // namespace

// The page sends its settings draft with the account's user name: they are
// the settings of this connection. The feed of a live is read from this
// computer only, like a rehearsal's: the relay runs here.
Engine::Result Engine::connect_live(const json& data) {
  auto next = apply_settings_patch(settings_, data);
  if (!next) return std::unexpected(next.error());
  if (next->username.empty()) return std::unexpected(Refusal{"NO_USERNAME", std::string(texts::kErrNoUsername)});
  const auto endpoint = local_feed_endpoint(next->ws_url);
  if (!endpoint) return std::unexpected(Refusal{"LIVE_URL", std::string(texts::kErrLiveUrl)});
  if (*next != settings_) {
    settings_ = *next;
    save_settings();
  }
  // "Reconnexion" during a live starts the relay and the feed over; the
  // live's statistics go on.
  stop_relay();
  stop_feed();
  log(texts::fill(texts::kLogConnecting, {settings_.username}));
  if (!statistics_.recording()) {
    metrics_ = {};
    metrics_pending_ = true;
  }
  const bool own_relay = (endpoint->host == "127.0.0.1" && endpoint->port == 8080) || settings_.start_node;
  if (own_relay && !start_relay(*endpoint)) {
    live_failed(std::string(texts::kRelayMissing));
    return json::object();
  }
  live_feed_ = true;
  live_relayed_ = true;
  // The link to the engine's own relay is pinged, so a relay that hangs is
  // noticed (and restarted).
  start_feed(*endpoint, own_relay ? options_.timings.relay_silence : std::chrono::milliseconds{});
  tiktok_ = {"connecting", texts::fill(texts::kLogConnecting, {settings_.username})};
  websocket_ = {"connecting", own_relay ? std::string(texts::kWebsocketRelayStarting)
                                        : texts::fill(texts::kWebsocketRelayConnecting, {feed_url_})};
  changed();
  return json::object();
}

Engine::Result Engine::op_snapshot(const json&) { return snapshot_json(kLogCapacity); }

Engine::Result Engine::op_set_settings(const json& data) {
  auto next = apply_settings_patch(settings_, data);
  if (!next) return std::unexpected(next.error());
  const bool feed_moves = simulation_mode_ && next->ws_url != settings_.ws_url;
  std::optional<UrlParts> endpoint;
  if (feed_moves) {
    endpoint = local_feed_endpoint(next->ws_url);
    if (!endpoint) return std::unexpected(simulation_url_refusal());
  }
  // Switching automatic connection on (the "Reprendre" button) ends a pause.
  if (const json* on = member(data, "auto_connect"); on && *on == true) watch_paused_ = false;
  settings_ = *next;
  save_settings();
  log(std::string(texts::kLogSettingsSaved));
  if (feed_moves) {
    start_feed(*endpoint);
    log(texts::fill(texts::kLogFeedConnecting, {feed_url_}));
    set_websocket({"connecting", std::string(texts::kWebsocketConnecting)});
  }
  changed();
  return settings_json(settings_);
}

Engine::Result Engine::op_clear_logs(const json&) {
  const std::uint64_t watermark = log_.clear();
  logs_sent_ = std::max(logs_sent_, watermark);
  save(kLogFile, log_.file_json());
  return json{{"watermark", watermark}};
}

Engine::Result Engine::op_connect(const json& data) {
  if (simulation_mode_) return std::unexpected(Refusal{"SIMULATION_ACTIVE", std::string(texts::kErrSimulationActive)});
  if (options_.fixtures.contains(kLiveFixture)) return connect_fixture_live(data);
  watch_attempt_ = false;  // the streamer's own connection: its failures are errors
  return connect_live(data);
}

// Test fixture: the loopback feed plays the streamer's live, which is then
// recorded in the statistics like any live.
Engine::Result Engine::connect_fixture_live(const json& data) {
  auto next = apply_settings_patch(settings_, data);
  if (!next) return std::unexpected(next.error());
  if (next->username.empty()) return std::unexpected(Refusal{"NO_USERNAME", std::string(texts::kErrNoUsername)});
  const auto endpoint = local_feed_endpoint(next->ws_url);
  if (!endpoint) return std::unexpected(simulation_url_refusal());
  if (*next != settings_) {
    settings_ = *next;
    save_settings();
  }
  if (!live_feed_) {
    log(texts::fill(texts::kLogConnecting, {settings_.username}));
    live_feed_ = true;
    metrics_ = {};
    metrics_pending_ = true;
    start_feed(*endpoint);
    tiktok_ = {"connecting", texts::fill(texts::kLogConnecting, {settings_.username})};
    changed();
  }
  return json::object();
}

Engine::Result Engine::op_disconnect(const json&) {
  end_live();
  if (tiktok_.status == "connecting" || tiktok_.status == "connected") log(std::string(texts::kLogDisconnected));
  tiktok_ = {"idle", std::string(texts::kTiktokIdle)};
  // Stopping the live also pauses the watch, until "Reprendre".
  if (settings_.auto_connect && !watch_paused_) {
    watch_paused_ = true;
    log(std::string(texts::kLogWatchPaused));
  }
  changed();
  return json::object();
}

Engine::Result Engine::op_auth_begin(const json& data) {
  std::string api_url = settings_.api_url;
  if (const json* requested = member(data, "api_url"); requested && !requested->is_null()) {
    auto checked = normalise_api_url(*requested);
    if (!checked) return std::unexpected(checked.error());
    if (!checked->empty()) api_url = *checked;
  }
  if (!sign_in_) auth_before_sign_in_ = auth_;
  end_sign_in();
  const std::uint64_t run = sign_in_run_;
  auto listener = CallbackListener::open(io_, [this, run](const CallbackQuery& query) { return on_sign_in_callback(run, query); });
  if (!listener) return std::unexpected(Refusal{"SIGN_IN_UNAVAILABLE", std::string(texts::kErrSignInUnavailable)});
  listener_ = *listener;
  sign_in_ = new_sign_in(settings_.sign_in_host, settings_.client_key, listener_->port());
  asio::post(io_, [this, run] {
    sign_in_timer_.expires_after(options_.timings.sign_in_timeout);
    sign_in_timer_.async_wait([this, run](const boost::system::error_code& ec) {
      if (!ec) on_sign_in_timeout(run);
    });
  });
  auth_.status = "connecting";
  auth_.message = std::string(texts::kAuthConnecting);
  auth_.api_url = api_url.empty() ? std::nullopt : std::optional<std::string>(api_url);
  log(std::string(texts::kLogAuthLink));
  changed();
  return json{{"authorization_url", sign_in_->link}};
}

Engine::Result Engine::op_auth_cancel(const json&) {
  if (!sign_in_) return json::object();
  end_sign_in();
  // Back to the account as it was; without one, simply signed out.
  auth_ = auth_before_sign_in_.account ? auth_before_sign_in_ : signed_out_state();
  log(std::string(texts::kLogAuthCancelled));
  changed();
  return json::object();
}

Engine::Result Engine::op_auth_logout(const json&) {
  end_sign_in();
  // The tokens are forgotten here at once and revoked on the server; the
  // journal tells whether the server confirmed.
  const bool had_account = auth_.account.has_value();
  ++account_run_;
  asio::post(io_, [this] { refresh_timer_.cancel(); });
  if (had_account) {
    account_link_->forget_and_revoke(account_api_url(), [this](LinkOutcome outcome) {
      asio::post(io_, [this, outcome] {
        std::lock_guard lock(mutex_);
        log(std::string(outcome == LinkOutcome::Done ? texts::kLogAuthRevoked : texts::kLogAuthRevokeFailed));
      });
    });
  } else {
    account_link_->forget();
  }
  auth_ = signed_out_state();
  watch_paused_ = false;
  save_auth();
  log(std::string(texts::kLogAuthLogout));
  changed();
  return json::object();
}

Engine::Result Engine::op_tts_chat(const json& data) {
  const auto enabled = read_enabled(data);
  if (!enabled) return std::unexpected(enabled.error());
  if (*enabled != tts_chat_) log(std::string(*enabled ? texts::kLogTtsOn : texts::kLogTtsOff));
  tts_chat_ = *enabled;
  if (!tts_chat_) tts_pending_.clear();
  return json{{"enabled", tts_chat_}};
}

Engine::Result Engine::op_statistics(const json& data) {
  const auto query = parse_statistics_query(data);
  if (!query) return std::unexpected(query.error());
  return statistics_.answer(*query, now_epoch_seconds());
}

Engine::Result Engine::op_simulation_mode(const json& data) {
  const auto enabled = read_enabled(data);
  if (!enabled) return std::unexpected(enabled.error());
  if (*enabled && !simulation_mode_) {
    const auto endpoint = local_feed_endpoint(settings_.ws_url);
    if (!endpoint) return std::unexpected(simulation_url_refusal());
    end_live();
    simulation_mode_ = true;
    metrics_ = {};  // a rehearsal starts from zero
    metrics_pending_ = true;
    tiktok_ = {"idle", std::string(texts::kTiktokIdle)};
    log(std::string(texts::kLogSimulationOn));
    start_feed(*endpoint);
    log(texts::fill(texts::kLogFeedConnecting, {feed_url_}));
    websocket_ = {"connecting", std::string(texts::kWebsocketConnecting)};
    changed();
  } else if (!*enabled && simulation_mode_) {
    stop_feed();
    simulation_mode_ = false;
    websocket_ = {"idle", std::string(texts::kWebsocketIdle)};
    log(std::string(texts::kLogSimulationOff));
    changed();
  }
  return json{{"enabled", simulation_mode_}};
}

Engine::Result Engine::op_prepare_update(const json&) {
  flush_statistics();
  save_all();
  return json::object();
}

Engine::Result Engine::op_shutdown(const json&) {
  end_live();
  statistics_.close();
  save_all();
  files_closed_ = true;
  return json::object();
}

}  // namespace vey
