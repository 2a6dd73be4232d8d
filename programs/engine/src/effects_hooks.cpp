// Where the interaction rows meet the effects that run them: the engine calls
// these whenever the rows or the switch change, for every event of the feed,
// and for the actions of the "interactions" operation that act rather than
// edit. Matching runs here under the engine's lock (it is quick); the
// effects run on the runner's threads, the game link on the io thread.
#include <boost/asio/post.hpp>

#include <map>

#include "effects/effect_texts.h"
#include "effects/game_link.h"
#include "effects/game_sync.h"
#include "effects/rules.h"
#include "effects/runner.h"
#include "effects/webhook.h"
#include "engine.h"
#include "interaction_texts.h"
#include "key_names.h"
#include "texts.h"

namespace vey {

namespace effects {

// The key presses and sounds of native rows wait for the game to say the
// effect happened; past this delay (or this many waiting) they are forgotten.
constexpr auto kNativeConfirmWindow = std::chrono::seconds(30);
constexpr std::size_t kMaxNativeWaiting = 1'000;
// "Test dans 3 secondes…": the streamer has time to bring the game forward.
constexpr auto kTestDelay = std::chrono::seconds(3);

// State behind the engine's effects. The game callbacks arrive on another thread and take the
// engine's lock before they touch it.
struct EngineEffects {
  std::unique_ptr<Runner> runner;
  // Rule i stands for row i of the selected profile; effects_event() uses a simulated trigger's
  // row index directly on this list.
  RuleSet rules;
  MatchState counters;
  std::string profile;
  GameSync sync;
  std::unique_ptr<GameLink> link;
  bool listening = false;
  // Raised before use, so the first id is 1. Clearing `waiting` does not reset it, so a late
  // confirmation of a stopped effect cannot match a newer one.
  std::uint64_t next_effect = 0;
  struct Waiting {
    Job job;
    Clock::time_point since;
  };
  // Ids only grow and the map is ordered by them, so begin() is the entry that has waited longest.
  std::map<std::uint64_t, Waiting> waiting;  // effect id -> what follows the game's confirmation
};

namespace {

// The game the selected profile drives, when it is a game profile.
std::optional<GameProfile> selected_game(const Interactions& model) {
  const InteractionProfile* profile = selected_profile(model);
  if (!profile || profile->kind != kKindGame || !profile->game) return std::nullopt;
  return GameProfile{profile->name, profile->game->name, profile->game->version, json::array()};
}

// "index" is the position among all the rows, not among the native ones: a key row followed by two
// native rows gives 1 and 2. Rows without a text "nativeId" or a "game" object are left out, and
// missing settings become an empty object.
json native_configuration(const json& rows) {
  json effects = json::array();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const json& row = rows[i];
    const json* native = member(row, "nativeId");
    const json* game = member(row, "game");
    if (!native || !native->is_string() || !game || !game->is_object()) continue;
    json effect{{"index", i}, {"nativeId", *native}, {"settings", game->value("settings", json::object())}};
    if (const json* rule = member(row, "nativeRuleId"); rule && rule->is_string()) effect["nativeRuleId"] = *rule;
    effects.push_back(std::move(effect));
  }
  return effects;
}

// What a row does once it fires, apart from a game effect.
Job local_job(const Rule& rule, const EffectEvent* event, const std::string& profile, bool test) {
  Job job;
  if (!rule.key.empty()) {
    // A key name that is not known leaves the job without a key; its sound and webhook still run.
    if (auto keysym = keysym_for_key_name(rule.key)) {
      // Seconds become milliseconds, rounded to the nearest: a hold of 0.0996 gives 99.6 + 0.5,
      // cut to 100 rather than 99.
      job.key = KeyJob{*keysym, std::chrono::milliseconds(static_cast<long>(rule.hold * 1000 + 0.5))};
    }
  }
  if (!rule.sound.empty()) job.sound = SoundJob{rule.sound, rule.volume};
  // A test calls the webhook even while it is switched off: that is how the
  // streamer checks it before turning it on.
  if (rule.webhook && (rule.webhook->enabled || test) && webhook_url_allowed(rule.webhook->url)) {
    // Without an event, as in a test or a simulated trigger, the rule's own type names the event
    // and the body is marked as a test.
    const std::string_view type = event ? event_type_name(event->type) : event_type_name(rule.type);
    job.webhook = WebhookJob{rule.webhook->url, rule.webhook->name,
                             webhook_body(event, type, rule.webhook->name, profile, test || !event)};
  }
  return job;
}

// `also` counts as work, so a test that does nothing but call the game is still submitted.
bool empty(const Job& job) { return !job.key && !job.sound && !job.webhook && !job.also; }

}  // namespace
}  // namespace effects

using namespace effects;

// The runner and the link must exist before interactions_changed(), which may open the link at
// once and send through it.
void Engine::effects_start() {
  effects_ = std::make_shared<EngineEffects>();
  effects_->runner = std::make_unique<Runner>(RunnerOptions{}, [this](std::string text) { effects_log(std::move(text)); });
  GameLinkCallbacks callbacks;
  callbacks.joined = [this](const GameHello& hello) {
    effects_game_joined(hello.instance_id, hello.game_name, hello.game_version);
  };
  callbacks.left = [this](const std::string& id) { effects_game_left(id); };
  callbacks.message = [this](const std::string& id, const json& message) { effects_game_message(id, message); };
  effects_->link = std::make_unique<GameLink>(io_, std::move(callbacks));
  interactions_changed();
}

void Engine::effects_close() {
  if (!effects_) return;
  effects_->link->close();
  effects_->runner.reset();  // joins its threads; no journal line comes after
}

void Engine::effects_log(std::string text) {
  // Posted instead of locking here: Engine::close() holds the mutex while it joins the runner's
  // threads, and a runner thread waiting for that mutex would never finish.
  boost::asio::post(io_, [this, text = std::move(text)]() mutable {
    std::lock_guard lock(mutex_);
    log(std::move(text));
  });
}

// Decides only for events of the feed. A simulated trigger and a test do not ask it, so they work
// with the switch off.
bool Engine::effects_active() const {
  const bool live = live_feed_ && tiktok_.status == "connected";
  const bool rehearsal = simulation_mode_ && websocket_.status == "connected";
  return interactions_.enabled && !interactions_.selected.empty() && (live || rehearsal);
}

// Brings the compiled rules, the counters and the game link in line with the selected rows. It has
// to run after each change of the rows or the selection, because effects_event() matches against
// the compiled copy.
void Engine::interactions_changed() {
  if (!effects_) return;
  const json& rows = selected_rows(interactions_);
  effects_->rules = compile_rules(rows);
  effects_->counters.adopt(effects_->rules);
  effects_->profile = interactions_.selected;

  auto game = selected_game(interactions_);
  if (game) {
    game->profile = interactions_.selected;
    // selected_game() leaves the effects as an empty array; they are filled in from the rows here.
    game->effects = native_configuration(rows);
  }
  if (game && !effects_->listening) {
    const auto port = effects_->link->listen(settings_.game_link_port);
    // If the port could not be opened this stays false, so the next change of the rows tries
    // again.
    effects_->listening = port.has_value();
    effects_->sync.set_link_error(port ? std::string()
                                       : texts::fill(texts::kGamePortBusy, {std::to_string(settings_.game_link_port)}));
  } else if (!game && effects_->listening) {
    effects_->link->close();
    effects_->listening = false;
    // A fresh object drops what was known of the linked games, since the link they came through is
    // closed.
    effects_->sync = GameSync{};
  }
  // Has to come before the flush, which sends whatever the new profile makes due.
  effects_->sync.set_profile(std::move(game));
  effects_game_flush();
}

json Engine::interaction_effect_members() const {
  json members{{"active", effects_active()}};
  if (effects_ && effects_->sync.game_profile()) members["gameSync"] = effects_->sync.model();
  return members;
}

void Engine::effects_connected() {
  if (effects_) effects_->counters.reset();
}

// Works in two steps: first it collects which rows fire and how often, then it runs them. `seen`
// stays empty for a simulated trigger, and the second step uses that to tell the two apart.
void Engine::effects_event(const FeedEvent& event) {
  if (!effects_) return;
  std::vector<std::pair<std::size_t, std::uint32_t>> firings;
  std::optional<EffectEvent> seen;
  if (event.kind == FeedKind::Interaction) {
    // A simulated trigger runs its row once, whatever its trigger says; but
    // only the row the streamer has, never one the feed made up.
    const json& rows = selected_rows(interactions_);
    // The whole row is compared, not just its index, so a trigger carrying an older copy of a row
    // edited since is refused too.
    if (event.index >= rows.size() || rows[event.index] != event.row) {
      log(std::string(texts::kLogSimulatedRowMissing));
      return;
    }
    firings.emplace_back(event.index, 1);
  } else {
    if (!effects_active()) return;
    EffectEvent e;
    e.username = event.user.username;
    e.nickname = event.user.nickname;
    e.count = event.count;
    switch (event.kind) {
      case FeedKind::Gift:
        e.type = EventType::Gift;
        e.gift_id = event.gift_id;
        e.gift_name = event.gift_name;
        e.coins = event.coins;
        break;
      case FeedKind::Like: e.type = EventType::Likes; break;
      case FeedKind::Follow: e.type = EventType::Follow; break;
      case FeedKind::Share: e.type = EventType::Share; break;
      case FeedKind::Join: e.type = EventType::Join; break;
      case FeedKind::Chat:
        e.type = EventType::Chat;
        e.text = event.text;
        break;
      case FeedKind::Interaction:
      case FeedKind::Viewers:
      case FeedKind::Live: return;
    }
    for (const Firing& f : match_event(effects_->rules, effects_->counters, e, Clock::now())) {
      firings.emplace_back(f.index, f.times);
    }
    seen = std::move(e);
  }

  const auto now = Clock::now();
  for (const auto& [index, times] : firings) {
    // A simulated index was checked against the rows, not against the compiled rules, so it is
    // checked again here.
    if (index >= effects_->rules.rules.size()) continue;
    const Rule& rule = effects_->rules.rules[index];
    if (!rule.usable) continue;
    // Each repetition is a job of its own: a row firing 3 times is submitted three times, or sends
    // the game three effects with three ids.
    for (std::uint32_t n = 0; n < times; ++n) {
      if (!rule.native) {
        Job job = local_job(rule, seen ? &*seen : nullptr, effects_->profile, false);
        if (!empty(job)) effects_->runner->submit(std::move(job));
        continue;
      }
      // A native row asks the game; its key and sound follow the game's confirmation.
      const auto target = effects_->sync.target();
      // With no game to ask, the row's key and sound are dropped as well.
      if (!target) continue;
      const std::uint64_t id = ++effects_->next_effect;
      json message{{"type", "effect"},
                   {"id", id},
                   {"nativeId", rule.native_id},
                   {"parameters", rule.game_parameters},
                   {"event", event_type_name(seen ? seen->type : rule.type)},
                   {"simulated", !seen}};
      if (!rule.native_rule_id.empty()) message["nativeRuleId"] = rule.native_rule_id;
      if (seen) add_event_members(message, *seen);
      // Built without the event, since a key and a sound need nothing from it; the webhook it may
      // contain is removed on the next line.
      Job follow = local_job(rule, nullptr, effects_->profile, false);
      follow.webhook.reset();
      if (!empty(follow)) {
        // Expired entries go first, so a row still within its window is dropped only when the
        // limit is really reached.
        std::erase_if(effects_->waiting, [&](const auto& w) { return now - w.second.since > kNativeConfirmWindow; });
        if (effects_->waiting.size() >= kMaxNativeWaiting) effects_->waiting.erase(effects_->waiting.begin());
        effects_->waiting.emplace(id, EngineEffects::Waiting{std::move(follow), now});
      }
      effects_->link->send(*target, message);
    }
  }
}

void Engine::effects_game_joined(const std::string& instance_id, const std::string& game_name,
                                 const std::string& game_version) {
  std::lock_guard lock(mutex_);
  if (!effects_) return;
  log(texts::fill(texts::kLogGameJoined, {game_name, game_version}));
  effects_->sync.joined({instance_id, game_name, game_version});
  effects_game_flush();
  changed();
}

void Engine::effects_game_left(const std::string& instance_id) {
  std::lock_guard lock(mutex_);
  if (!effects_) return;
  effects_->sync.left(instance_id);
  effects_game_flush();
  changed();
}

// "applied" and "error" answer a configuration by its revision; "triggered" releases the key and
// sound held for an effect. Anything malformed or of another type is dropped without an answer.
void Engine::effects_game_message(const std::string& instance_id, const json& message) {
  std::lock_guard lock(mutex_);
  if (!effects_) return;
  const json* type = member(message, "type");
  if (!type || !type->is_string()) return;
  const std::string& kind = type->get_ref<const std::string&>();
  if (kind == "applied" || kind == "error") {
    const json* revision = member(message, "revision");
    if (!revision || !as_unsigned(*revision)) return;
    std::string reason;
    if (const json* text = member(message, "message"); text && text->is_string()) {
      reason = clean_feed_text(text->get_ref<const std::string&>(), 300);
    }
    effects_->sync.answered(instance_id, *as_unsigned(*revision), kind == "applied", std::move(reason));
    changed();
  } else if (kind == "triggered") {
    const json* id = member(message, "id");
    // Only the targeted game may confirm an effect; the same id from another linked game is
    // ignored.
    if (!id || !as_unsigned(*id) || effects_->sync.target() != instance_id) return;
    const auto found = effects_->waiting.find(*as_unsigned(*id));
    if (found == effects_->waiting.end()) return;
    effects_->runner->submit(std::move(found->second.job));
    // Erased once submitted, so a game that repeats its confirmation does not press the key twice.
    effects_->waiting.erase(found);
  }
}

void Engine::effects_game_flush() {
  if (auto outgoing = effects_->sync.take_outgoing()) effects_->link->send(outgoing->first, outgoing->second);
}

Engine::Result Engine::interaction_effect_action(const std::string& action, const json& data) {
  auto model = [this] { return interactions_model(); };
  auto refuse = [](std::string_view text) { return std::unexpected(Refusal{"INVALID_DATA", std::string(text)}); };
  if (!effects_) return refuse(texts::kErrInternal);

  if (action == "test") {
    const json* row = member(data, "row");
    if (!row || !row->is_object()) return refuse(texts::kErrTestNoRow);
    // Compiled from the row in the request, not from the saved ones, so a row can be tested before
    // it is saved.
    const Rule rule = compile_row(*row, 0);
    Job job = local_job(rule, nullptr, effects_->profile, true);
    if (rule.native) {
      // Tested in the game too, when one is linked.
      if (const auto target = effects_->sync.target()) {
        json message{{"type", "effect"},  {"id", ++effects_->next_effect}, {"nativeId", rule.native_id},
                     {"parameters", rule.game_parameters}, {"event", event_type_name(rule.type)}, {"test", true}};
        if (!rule.native_rule_id.empty()) message["nativeRuleId"] = rule.native_rule_id;
        // The game is asked when the delayed job runs, together with the key and sound; a test
        // does not wait for a confirmation as a live firing does. The link pointer holds because
        // effects_close() ends the runner's threads while the link object still exists.
        job.also = [link = effects_->link.get(), target = *target, message] { link->send(target, message); };
      }
    }
    if (empty(job)) return refuse(texts::kErrTestNothing);
    effects_->runner->submit(std::move(job), kTestDelay);
    return model();
  }
  if (action == "stop") {
    effects_->runner->stop();
    // Without this, a confirmation arriving after the stop would still press its key.
    effects_->waiting.clear();
    log(std::string(texts::kLogEffectsStopped));
    return model();
  }
  if (action == "game_sync" || action == "game_target") {
    if (!effects_->sync.game_profile()) return refuse(texts::kErrNotGameProfile);
    if (action == "game_sync") {
      effects_->sync.resend();
    } else {
      const json* id = member(data, "instanceId");
      if (!id || !id->is_string() || !effects_->sync.choose(id->get<std::string>())) return refuse(texts::kErrUnknownInstance);
    }
    effects_game_flush();
    changed();
    return model();
  }
  return refuse(texts::kErrInteractionAction);
}

}  // namespace vey
