/*
 * Tracks which open game window should receive the profile's configuration and how far that
 * delivery has come. Changes of profile, windows, choice or a resend request all end in `update`,
 * which settles the target and, when something is new, leaves one message in `outgoing_` for the
 * owner to collect with `take_outgoing`. The game's reply comes back through `answered`, and
 * `model` derives the displayed status from the same fields. There is no locking, so calls must
 * not overlap.
 */
#include "effects/game_sync.h"

#include <algorithm>

#include "effects/effect_texts.h"
#include "effects/rules.h"
#include "texts.h"

namespace vey::effects {

// Names are compared case-folded, versions exactly. An empty profile version accepts any window
// version, but a window that reports none fails against a profile that names one.
bool GameSync::compatible(const GameWindow& window) const {
  if (!profile_) return false;
  if (fold(window.game_name) != fold(profile_->game_name)) return false;
  return profile_->game_version.empty() || window.game_version == profile_->game_version;
}

void GameSync::set_profile(std::optional<GameProfile> profile) {
  // Switching between two profiles with the same game name and version keeps the chosen window;
  // `update` then notices the new content by itself.
  const bool other_game = !profile || !profile_ || profile->game_name != profile_->game_name ||
                          profile->game_version != profile_->game_version;
  profile_ = std::move(profile);
  if (other_game) {
    // Another profile: what was chosen and applied belongs to the old one.
    chosen_.clear();
    sent_to_.clear();
    sent_effects_.clear();
    phase_ = Phase::Idle;
  }
  update();
}

void GameSync::set_link_error(std::string text) { link_error_ = std::move(text); }

void GameSync::joined(const GameWindow& window) {
  std::erase_if(windows_, [&](const GameWindow& w) { return w.instance_id == window.instance_id; });
  windows_.push_back(window);
  if (sent_to_ == window.instance_id) sent_to_.clear();  // a window that joins again has forgotten
  update();
}

void GameSync::left(const std::string& instance_id) {
  std::erase_if(windows_, [&](const GameWindow& w) { return w.instance_id == instance_id; });
  if (sent_to_ == instance_id) {
    sent_to_.clear();
    phase_ = Phase::Idle;
  }
  update();
}

bool GameSync::choose(const std::string& instance_id) {
  const auto found = std::ranges::find(windows_, instance_id, &GameWindow::instance_id);
  // Refuses an open window of another game or version too, leaving the earlier choice untouched.
  if (found == windows_.end() || !compatible(*found)) return false;
  chosen_ = instance_id;
  update();
  return true;
}

void GameSync::resend() {
  resend_ = true;
  update();
}

void GameSync::answered(const std::string& instance_id, std::uint64_t revision, bool applied, std::string message) {
  // An answer counts once, from the window last sent to and for the latest revision. If revision 4
  // is followed by a resend as 5, a late answer to 4 is dropped.
  if (instance_id != sent_to_ || revision != revision_ || phase_ != Phase::Sending) return;
  phase_ = applied ? Phase::Applied : Phase::Refused;
  refusal_ = std::move(message);
}

std::optional<std::string> GameSync::target() const {
  if (!profile_) return std::nullopt;
  const auto chosen = std::ranges::find(windows_, chosen_, &GameWindow::instance_id);
  if (!chosen_.empty() && chosen != windows_.end()) return chosen_;
  return std::nullopt;
}

void GameSync::update() {
  if (!profile_) {
    resend_ = false;
    return;
  }
  // A closed window's id stays in `chosen_`, so `model` can say it has gone, and the window
  // becomes the target again if it rejoins under that id.
  const bool chosen_open = std::ranges::find(windows_, chosen_, &GameWindow::instance_id) != windows_.end();
  if (!chosen_open) {
    // Nobody chosen, or the chosen window has gone: a single compatible window is the obvious target.
    std::vector<const GameWindow*> candidates;
    for (const GameWindow& w : windows_) {
      if (compatible(w)) candidates.push_back(&w);
    }
    // If the chosen window closes and one compatible window remains, that one takes over. If two
    // remain, nothing is picked and the streamer has to choose.
    if (candidates.size() == 1) chosen_ = candidates.front()->instance_id;
  }
  const auto target_now = target();
  if (!target_now) {
    // A resend asked for without a target is forgotten, not kept for the next window.
    resend_ = false;
    return;
  }
  // What the game was told: another profile of the same game with the same
  // effects is still news to it.
  const std::string effects = dump_json(json{{"profile", profile_->profile}, {"effects", profile_->effects}});
  // Stops repeated calls from sending the same thing: an unrelated window joining leaves target
  // and content unchanged, so the revision stays too.
  if (*target_now == sent_to_ && effects == sent_effects_ && !resend_) return;
  resend_ = false;
  sent_to_ = *target_now;
  sent_effects_ = effects;
  phase_ = Phase::Sending;
  // Replaces a message not yet collected, so just the newest configuration goes out.
  outgoing_ = std::make_pair(*target_now, json{{"type", "configure"},
                                               {"revision", ++revision_},
                                               {"profile", profile_->profile},
                                               {"gameName", profile_->game_name},
                                               {"gameVersion", profile_->game_version},
                                               {"effects", profile_->effects}});
}

std::optional<std::pair<std::string, json>> GameSync::take_outgoing() {
  auto out = std::move(outgoing_);
  // A moved-from optional still counts as holding a value; without the reset the next call would
  // return an emptied message.
  outgoing_.reset();
  return out;
}

json GameSync::model() const {
  if (!profile_) return nullptr;
  json windows = json::array();
  for (const GameWindow& w : windows_) {
    windows.push_back({{"instanceId", w.instance_id},
                       {"gameName", w.game_name},
                       {"gameVersion", w.game_version},
                       {"compatible", compatible(w)}});
  }
  auto state = [&](std::string_view status, std::string text) {
    return json{{"status", status}, {"text", std::move(text)}, {"instances", windows}, {"instanceId", chosen_}};
  };
  // The checks run from the most basic obstacle to the finest: no listener, no window, no target,
  // then the delivery phase.
  if (!link_error_.empty()) return state("error", link_error_);
  if (windows_.empty()) return state("waiting", std::string(texts::kGameWaiting));
  if (!target()) {
    if (!chosen_.empty()) return state("error", std::string(texts::kGameTargetGone));
    const bool any = std::ranges::any_of(windows_, [&](const GameWindow& w) { return compatible(w); });
    if (!any) return state("error", std::string(texts::kGameIncompatible));
    return state("waiting", std::string(texts::kGameChoose));
  }
  switch (phase_) {
    case Phase::Applied: return state("applied", std::string(texts::kGameApplied));
    case Phase::Refused: return state("error", texts::fill(texts::kGameRefused, {refusal_}));
    case Phase::Idle:
    case Phase::Sending: break;
  }
  return state("waiting", std::string(texts::kGameSending));
}

}  // namespace vey::effects
