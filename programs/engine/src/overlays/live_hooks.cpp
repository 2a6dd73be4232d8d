// The engine's side of the overlays: the operation table's entries, the
// streamer whose overlays these are, and the live's events.
#include <set>
#include <string>

#include <boost/asio/post.hpp>

#include "engine.h"
#include "overlays/gifts_publication.h"
#include "overlays/overlay_service.h"
#include "overlays/overlay_texts.h"
#include "overlays/recording_file.h"
#include "texts.h"

namespace vey {

namespace {

// The self-test pages of the hosted-overlay editors: their links come from a
// publisher inside the engine (no overlay server takes part in a self-test),
// and their live previews find a live under way.
constexpr const char* kEditorFixtures[] = {"--likes-fixture", "--goals-fixture", "--gifters-fixture",
                                           "--top-gift-fixture", "--fusion-fixture"};

bool editor_fixture(const std::set<std::string>& fixtures) {
  for (const char* fixture : kEditorFixtures) {
    if (fixtures.contains(fixture)) return true;
  }
  return false;
}

}  // namespace

Engine::Result Engine::overlay_answer(std::expected<json, Refusal> answer) {
  if (auto failure = overlays_->take_save_failure()) {
    log(texts::fill(overlays::texts::kLogSaveFailed, {*failure}));
  }
  return answer;
}

Engine::Result Engine::op_likes_overlay(const json& data) { return overlay_answer(overlays_->hosted("likes-leaderboard", data)); }
Engine::Result Engine::op_gifters_overlay(const json& data) { return overlay_answer(overlays_->hosted("top-gifters", data)); }
Engine::Result Engine::op_likes_goals(const json& data) { return overlay_answer(overlays_->hosted("likes-goals", data)); }
Engine::Result Engine::op_top_gift_overlay(const json& data) { return overlay_answer(overlays_->hosted("top-gift", data)); }
Engine::Result Engine::op_fusion_overlay(const json& data) { return overlay_answer(overlays_->hosted("fusion", data)); }
Engine::Result Engine::op_card_overlay(const json& data) { return overlay_answer(overlays_->cards(data)); }
Engine::Result Engine::op_follow_overlay(const json& data) { return overlay_answer(overlays_->last_follow(data)); }
Engine::Result Engine::op_follow_alerts(const json& data) { return overlay_answer(overlays_->follow_alerts(data)); }

Engine::Result Engine::op_dynamic_gifts(const json& data) {
  auto answer = gifts_->operation(data);
  if (auto failure = gifts_->take_save_failure()) log(texts::fill(overlays::texts::kLogSaveFailed, {*failure}));
  return answer;
}

void Engine::overlays_start() {
  std::shared_ptr<overlays::Publisher> publisher = options_.publisher;
  // Tests watch the publications in a file; the studio never passes this switch.
  if (options_.fixtures.contains(overlays::kRecordingFixture)) {
    publisher = std::make_shared<overlays::FileRecordingPublisher>(options_.config_dir / overlays::kRecordingFile);
  } else if (editor_fixture(options_.fixtures)) {
    publisher = std::make_shared<overlays::RecordingPublisher>();
  }
  gifts_ = std::make_unique<overlays::GiftsPublication>(overlays::GiftsOptions{
      .config_dir = options_.config_dir,
      .persistent = persistent_,
      .overlay_host = VEY_OVERLAY_HOST,
      .publisher = publisher,
      .now_ms = {},
  });
  overlays_ = std::make_unique<overlays::OverlayService>(overlays::ServiceOptions{
      .config_dir = options_.config_dir,
      .persistent = persistent_,
      .overlay_host = VEY_OVERLAY_HOST,
      .publisher = std::move(publisher),
      .now_ms = {},
  });
  // The editors show when the hosted overlays fall behind, and why, until
  // they catch up: the publisher's word reaches the pages with a snapshot.
  overlays_->on_publish_status([this] {
    boost::asio::post(io_, [this] {
      std::lock_guard lock(mutex_);
      snapshot_pending_ = true;
      schedule_publish();
    });
  });
  for (const auto& name : overlays_->load()) log(texts::fill(texts::kLogFileUnreadable, {name}));
  for (const auto& name : gifts_->load()) log(texts::fill(texts::kLogFileUnreadable, {name}));
  overlays_streamer();
  if (editor_fixture(options_.fixtures)) overlays_fixture_live();
}

void Engine::overlays_fixture_live() {
  // One gift of the test viewer: 55 coins on the top gifters, and the live's
  // top gift, shown by its nickname.
  overlays_->live_started("live");
  FeedEvent gift;
  gift.kind = FeedKind::Gift;
  gift.user.username = "smoke_viewer";
  gift.user.nickname = "✨ Live";
  gift.gift_name = "Sunglasses";
  gift.coins = 55;
  gift.count = 1;
  overlays_->event(gift);
}

void Engine::overlays_streamer() {
  if (!overlays_) return;
  // The signed-in account names the overlays, and nothing else does: the
  // live's user name may be anyone's live, and once signed out no editor may
  // show or change the previous account's overlays.
  const std::string streamer = auth_.account ? auth_.account->username : std::string();
  if (streamer != overlays_->streamer()) overlays_->set_streamer(streamer);
}

json Engine::overlays_publication() const {
  // Without an account there is nothing of the streamer's to be behind on.
  if (!overlays_ || overlays_->streamer().empty()) return json{{"published", true}, {"error", ""}};
  const overlays::PublishStatus status = overlays_->publish_status();
  return json{{"published", status.last_error.empty()}, {"error", status.last_error}};
}

void Engine::overlays_feed_connected(std::uint64_t run) {
  // A reconnection of the same run is the same live: its boards go on.
  if (!overlays_ || run == overlays_run_) return;
  overlays_run_ = run;
  overlays_->live_started(live_feed_ ? "live" : "rehearsal");
  schedule_publish();
}

void Engine::overlays_event(const FeedEvent& event) {
  if (overlays_) overlays_->event(event);
}

void Engine::overlays_flush() {
  if (overlays_) overlays_->flush();
}

}  // namespace vey
