// The automatic connection: while it is on and not paused, and an account is
// signed in, the engine looks for the account's live every few seconds. A
// look is an ordinary connection through the relay; the relay saying the
// account is not live ends it quietly, and the next look comes later. Once
// the live is found the watch just waits for it to end.
#include <boost/asio/post.hpp>

#include "engine.h"
#include "texts.h"

namespace vey {

namespace asio = boost::asio;

bool Engine::watching() const {
  return settings_.auto_connect && !watch_paused_ && !simulation_mode_ && !files_closed_ &&
         auth_.status == "connected" && auth_.account && !auth_.account->username.empty();
}

void Engine::schedule_watch() {
  if (watch_armed_ || !watching()) return;
  watch_armed_ = true;
  // The first look comes at once: the streamer may already be live.
  const auto delay = watch_announced_ ? options_.timings.live_watch : std::chrono::milliseconds(0);
  asio::post(io_, [this, delay] {
    watch_timer_.expires_after(delay);
    watch_timer_.async_wait([this](const boost::system::error_code& ec) {
      if (ec) return;
      std::lock_guard lock(mutex_);
      watch_armed_ = false;
      watch_tick();
    });
  });
}

void Engine::watch_tick() {
  if (!watching()) {
    watch_announced_ = false;
    return;
  }
  if (!live_feed_) {
    const std::string who = auth_.account->username;
    if (!watch_announced_) {
      watch_announced_ = true;
      log(texts::fill(texts::kLogWatching, {who}));
    }
    watch_attempt_ = true;
    const json data{{"username", who}};
    auto started = options_.fixtures.contains(kLiveFixture) ? connect_fixture_live(data) : connect_live(data);
    if (!started && tiktok_.text != started.error().text) {
      // Settings that cannot reach a live (an address that is not this
      // computer's): said once, looked at again after each change.
      log(texts::fill(texts::kLogLiveFailed, {who, started.error().text}));
      tiktok_ = {"error", started.error().text};
      changed();
    }
  }
  schedule_watch();
}

}  // namespace vey
