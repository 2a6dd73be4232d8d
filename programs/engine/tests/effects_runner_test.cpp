// The effects' runners against real peers: webhook calls to a loopback
// receiver, sounds through a GStreamer sink the test reads, and the game
// link with a small fake game.
#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include <cmath>
#include <cstring>
#include <fstream>

#include "effects/game_link.h"
#include "effects/game_sync.h"
#include "effects/runner.h"
#include "effects/sound.h"
#include "effects/webhook.h"
#include "engine_process.h"
#include "fake_game.h"
#include "test_feed_server.h"
#include "webhook_receiver.h"

namespace vey::test {
namespace {

using namespace vey::effects;

// Journal lines of a runner, waited on like the rest.
class Journal {
 public:
  std::function<void(std::string)> sink() {
    return [this](std::string line) {
      {
        std::lock_guard lock(mutex_);
        lines_.push_back(std::move(line));
      }
      changed_.notify_all();
    };
  }
  bool wait_for(const std::string& line) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kDeadline, [&] { return std::ranges::find(lines_, line) != lines_.end(); });
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
};

// A flag another thread raises.
class Signal {
 public:
  void raise() {
    {
      std::lock_guard lock(mutex_);
      raised_ = true;
    }
    changed_.notify_all();
  }
  bool wait() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kDeadline, [&] { return raised_; });
  }
  bool raised() {
    std::lock_guard lock(mutex_);
    return raised_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool raised_ = false;
};

// ------------------------------------------------------------------ webhooks

TEST(Webhook, PostsTheEventAsJsonOnce) {
  WebhookReceiver receiver;
  EffectEvent e;
  e.type = EventType::Gift;
  e.username = "ana";
  e.nickname = "Ana";
  e.gift_id = 5655;
  e.gift_name = "Rose";
  e.coins = 2;
  e.count = 3;
  WebhookClient client;
  const auto result = client.post(receiver.url("/hook"), webhook_body(&e, "NewGift", "Spawn", "Forest", false), {}, {});
  EXPECT_EQ(result.outcome, WebhookOutcome::Done);
  EXPECT_EQ(result.status, 200);
  const auto calls = receiver.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].method, "POST");
  EXPECT_EQ(calls[0].target, "/hook");
  EXPECT_EQ(calls[0].content_type, "application/json");
  EXPECT_EQ(json::parse(calls[0].body),
            json::parse(R"({"event":"NewGift","action":"Spawn","profile":"Forest","test":false,
                            "user":{"username":"ana","nickname":"Ana"},
                            "gift":{"id":5655,"name":"Rose","coins":2,"repeat":3,"value":6}})"));
}

TEST(Webhook, RedirectsOnlyToTheSameHost) {
  WebhookReceiver receiver;
  const std::string port = std::to_string(receiver.port());
  receiver.answer("/moved", {307, "/here", false});
  receiver.answer("/away", {307, "http://localhost:" + port + "/here", false});
  receiver.answer("/loop", {302, "/loop", false});
  receiver.answer("/refuse", {500, "", false});
  struct Case {
    const char* path;
    WebhookOutcome outcome;
    std::vector<std::string> targets;  // what the receiver saw
  };
  const Case cases[] = {
      {"/moved", WebhookOutcome::Done, {"/moved", "/here"}},
      {"/away", WebhookOutcome::OtherHost, {"/away"}},
      {"/loop", WebhookOutcome::Failed, {"/loop", "/loop", "/loop", "/loop"}},
      {"/refuse", WebhookOutcome::Refused, {"/refuse"}},
  };
  WebhookClient client;
  std::size_t seen = 0;
  for (const Case& c : cases) {
    EXPECT_EQ(client.post(receiver.url(c.path), "{}", {}, {}).outcome, c.outcome) << c.path;
    const auto calls = receiver.calls();
    std::vector<std::string> targets;
    for (std::size_t i = seen; i < calls.size(); ++i) {
      targets.push_back(calls[i].target);
      EXPECT_EQ(calls[i].method, "POST") << c.path;
    }
    EXPECT_EQ(targets, c.targets) << c.path;
    seen = calls.size();
  }
}

TEST(Webhook, BoundedInTimeAndRefusesBadAddresses) {
  WebhookReceiver receiver;
  receiver.answer("/slow", {200, "", true});
  WebhookClient client;
  WebhookLimits limits;
  limits.total = std::chrono::milliseconds(300);
  EXPECT_EQ(client.post(receiver.url("/slow"), "{}", limits, {}).outcome, WebhookOutcome::Timeout);
  EXPECT_TRUE(receiver.wait_for_abandoned(1));
  receiver.release();

  EXPECT_EQ(client.post("http://127.0.0.1:" + std::to_string(free_loopback_port()) + "/", "{}", {}, {}).outcome,
            WebhookOutcome::Unreachable);

  struct Case {
    std::string url;
    bool allowed;
  };
  const Case cases[] = {
      {"http://127.0.0.1:8080/game/hook?x=1", true},
      {"https://example.com/hook", true},
      {"ftp://example.com/hook", false},
      {"http://user:secret@example.com/hook", false},
      {"http://example.com/hook#part", false},
      {"http://example.com/{hook}", false},
      {"http://example.com/a hook", false},
      {"http://", false},
      {"http://example.com/" + std::string(8'193 - 19, 'a'), false},
      {"http://example.com/" + std::string(8'192 - 19, 'a'), true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(webhook_url_allowed(c.url), c.allowed) << c.url.substr(0, 60);
    if (!c.allowed) EXPECT_EQ(client.post(c.url, "{}", {}, {}).outcome, WebhookOutcome::BadUrl) << c.url.substr(0, 60);
  }
}

// ------------------------------------------------------------------ runner

TEST(EffectRunner, ASlowWebhookNeverDelaysTheOtherEffects) {
  WebhookReceiver receiver;
  receiver.answer("/slow", {200, "", true});
  Journal journal;
  Runner runner({.audio_sink = "fakesink"}, journal.sink());
  ASSERT_TRUE(runner.submit({.webhook = WebhookJob{receiver.url("/slow"), "Slow", "{}"}}));
  ASSERT_TRUE(receiver.wait_for_held(1));
  // The receiver still holds the first call: the next effect runs anyway.
  Signal ran;
  ASSERT_TRUE(runner.submit({.also = [&] { ran.raise(); }}));
  EXPECT_TRUE(ran.wait());
  // Calls keep their order, each logged with its answer.
  for (int i = 1; i <= 4; ++i) {
    ASSERT_TRUE(runner.submit({.webhook = WebhookJob{receiver.url("/n" + std::to_string(i)), "N" + std::to_string(i), "{}"}}));
  }
  receiver.release();
  ASSERT_TRUE(receiver.wait_for_calls(5));
  ASSERT_TRUE(journal.wait_for("Webhook « N4 » appelé : réponse 200."));
  std::vector<std::string> targets;
  for (const auto& call : receiver.calls()) targets.push_back(call.target);
  EXPECT_EQ(targets, (std::vector<std::string>{"/slow", "/n1", "/n2", "/n3", "/n4"}));
  EXPECT_EQ(journal.lines().front(), "Webhook « Slow » appelé : réponse 200.");
}

// One receiver that never answers holds back only its own calls: another
// receiver gets its calls at once, in order, and the hung one's calls keep
// their order too once it answers.
TEST(EffectRunner, AHungReceiverDelaysOnlyItsOwnCalls) {
  WebhookReceiver hung;
  WebhookReceiver healthy;
  hung.answer("/h1", {200, "", true});
  hung.answer("/h2", {200, "", true});
  Journal journal;
  // Calls may last long enough for the hung receiver to hold its call
  // throughout the test.
  Runner runner({.audio_sink = "fakesink", .webhook = {.connect = std::chrono::seconds(3), .total = std::chrono::minutes(2)}},
                journal.sink());
  ASSERT_TRUE(runner.submit({.webhook = WebhookJob{hung.url("/h1"), "H1", "{}"}}));
  ASSERT_TRUE(runner.submit({.webhook = WebhookJob{hung.url("/h2"), "H2", "{}"}}));
  ASSERT_TRUE(hung.wait_for_held(1));
  for (int i = 1; i <= 3; ++i) {
    ASSERT_TRUE(runner.submit({.webhook = WebhookJob{healthy.url("/n" + std::to_string(i)), "N" + std::to_string(i), "{}"}}));
  }
  ASSERT_TRUE(healthy.wait_for_calls(3)) << "the healthy receiver waited for the hung one";
  std::vector<std::string> targets;
  for (const auto& call : healthy.calls()) targets.push_back(call.target);
  EXPECT_EQ(targets, (std::vector<std::string>{"/n1", "/n2", "/n3"}));
  EXPECT_EQ(hung.calls_count(), 1u) << "the second call to the hung receiver waits for the first";

  hung.release();
  ASSERT_TRUE(journal.wait_for("Webhook « H2 » appelé : réponse 200."));
  targets.clear();
  for (const auto& call : hung.calls()) targets.push_back(call.target);
  EXPECT_EQ(targets, (std::vector<std::string>{"/h1", "/h2"}));
}

TEST(EffectRunner, StopCancelsWhatIsPendingAndTheCallUnderWay) {
  WebhookReceiver receiver;
  receiver.answer("/slow", {200, "", true});
  Journal journal;
  Runner runner({.audio_sink = "fakesink"}, journal.sink());
  ASSERT_TRUE(runner.submit({.webhook = WebhookJob{receiver.url("/slow"), "Slow", "{}"}}));
  ASSERT_TRUE(runner.submit({.webhook = WebhookJob{receiver.url("/queued"), "Queued", "{}"}}));
  ASSERT_TRUE(receiver.wait_for_held(1));
  Signal early, late;
  ASSERT_TRUE(runner.submit({.also = [&] { early.raise(); }}, std::chrono::seconds(1)));
  runner.stop();
  ASSERT_TRUE(runner.submit({.also = [&] { late.raise(); }}, std::chrono::milliseconds(1'500)));
  EXPECT_TRUE(receiver.wait_for_abandoned(1)) << "the call under way is given up";
  ASSERT_TRUE(late.wait());
  EXPECT_FALSE(early.raised()) << "the job due before the late one was cancelled";
  const auto calls = receiver.calls();
  EXPECT_EQ(calls.size(), 1u) << "the queued call was dropped";
  EXPECT_TRUE(journal.lines().empty()) << journal.lines().front();
}

TEST(EffectRunner, AFullQueueDropsJobsAndSaysSoOnce) {
  Journal journal;
  Runner runner({.audio_sink = "fakesink", .queue_limit = 3}, journal.sink());
  int accepted = 0;
  for (int i = 0; i < 6; ++i) accepted += runner.submit({.also = [] {}}, std::chrono::hours(1)) ? 1 : 0;
  EXPECT_EQ(accepted, 3);
  EXPECT_EQ(journal.lines(), (std::vector<std::string>{"Trop d’actions en attente : des actions ont été ignorées."}));
  runner.stop();
  EXPECT_TRUE(runner.submit({.also = [] {}}, std::chrono::hours(1))) << "stop empties the queue";
}

// ------------------------------------------------------------------ sounds

// A mono 16-bit WAV of a sine wave at the given peak.
std::filesystem::path write_wav(const std::filesystem::path& path, double seconds, int peak) {
  constexpr int kRate = 8'000;
  const auto samples = static_cast<std::uint32_t>(seconds * kRate);
  std::ofstream out(path, std::ios::binary);
  auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  out.write("RIFF", 4);
  u32(36 + samples * 2);
  out.write("WAVEfmt ", 8);
  u32(16);
  u16(1);
  u16(1);
  u32(kRate);
  u32(kRate * 2);
  u16(2);
  u16(16);
  out.write("data", 4);
  u32(samples * 2);
  for (std::uint32_t i = 0; i < samples; ++i) {
    const auto s = static_cast<std::int16_t>(std::lround(peak * std::sin(2 * M_PI * 200 * i / kRate)));
    out.write(reinterpret_cast<const char*>(&s), 2);
  }
  return path;
}

int peak_of(const std::filesystem::path& raw) {
  std::ifstream in(raw, std::ios::binary);
  int peak = 0;
  std::int16_t s = 0;
  while (in.read(reinterpret_cast<char*>(&s), 2)) peak = std::max(peak, std::abs(static_cast<int>(s)));
  return peak;
}

bool wait_until_quiet(const SoundPlayer& player) {
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  while (player.playing() > 0) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

TEST(EffectSound, PlaysAtItsVolumeAboveOneAmplifies) {
  TempDir dir;
  const auto wav = write_wav(dir.path() / "beep.wav", 0.25, 8'000);
  struct Case {
    double volume;
    int peak;
  };
  for (const Case& c : {Case{1.0, 8'000}, Case{2.0, 16'000}, Case{0.5, 4'000}}) {
    const auto raw = dir.path() / ("out-" + std::to_string(c.volume) + ".raw");
    Journal journal;
    SoundPlayer player("audioconvert ! audio/x-raw,format=S16LE,channels=1 ! filesink location=" + raw.string(),
                       journal.sink());
    player.play(wav.string(), c.volume);
    ASSERT_TRUE(wait_until_quiet(player)) << c.volume;
    EXPECT_NEAR(peak_of(raw), c.peak, 2) << c.volume;
    EXPECT_GE(std::filesystem::file_size(raw), 0.25 * 8'000 * 2) << "the whole sound went through";
    EXPECT_TRUE(journal.lines().empty());
  }
}

TEST(EffectSound, APlayerEndsEvenRightAfterItStarted) {
  // Its bus thread may not have entered its loop yet when the player ends.
  for (int i = 0; i < 50; ++i) SoundPlayer("fakesink", [](std::string) {});
}

TEST(EffectSound, SoundsOverlapUntilStopped) {
  TempDir dir;
  const auto wav = write_wav(dir.path() / "long.wav", 20, 1'000);
  Journal journal;
  // A sink that plays in real time, like speakers.
  SoundPlayer player("fakesink sync=true", journal.sink());
  player.play(wav.string(), 1);
  player.play(wav.string(), 1);
  EXPECT_EQ(player.playing(), 2u);
  player.stop_all();
  EXPECT_EQ(player.playing(), 0u);

  player.play((dir.path() / "missing.wav").string(), 1);
  EXPECT_EQ(journal.lines(), (std::vector<std::string>{"Son introuvable : " + (dir.path() / "missing.wav").string()}));
  std::ofstream(dir.path() / "noise.wav") << "not a sound";
  player.play((dir.path() / "noise.wav").string(), 1);
  EXPECT_TRUE(journal.wait_for("Lecture du son impossible : " + (dir.path() / "noise.wav").string()));
  EXPECT_TRUE(wait_until_quiet(player));
}

// ------------------------------------------------------------------ game link

// The link and its sync state wired as the engine wires them.
class LinkedGame {
 public:
  LinkedGame() : work_(boost::asio::make_work_guard(io_)), thread_([this] { io_.run(); }) {
    GameLinkCallbacks callbacks;
    callbacks.joined = [this](const GameHello& hello) {
      std::lock_guard lock(mutex_);
      sync_.joined({hello.instance_id, hello.game_name, hello.game_version});
      flush();
    };
    callbacks.left = [this](const std::string& id) {
      std::lock_guard lock(mutex_);
      sync_.left(id);
      flush();
    };
    callbacks.message = [this](const std::string& id, const json& message) {
      std::lock_guard lock(mutex_);
      if (message.value("type", "") == "applied") sync_.answered(id, message.value("revision", 0u), true, "");
      if (message.value("type", "") == "error") sync_.answered(id, message.value("revision", 0u), false, message.value("message", ""));
      received_.push_back(message);
    };
    link_ = std::make_unique<GameLink>(io_, std::move(callbacks));
    port_ = *link_->listen(0);
    std::lock_guard lock(mutex_);
    sync_.set_profile(GameProfile{"Forest run", "Forest", "1.2", json::array({{{"nativeId", "bear"}, {"settings", {{"enabled", true}}}}})});
  }
  ~LinkedGame() {
    link_->close();
    work_.reset();
    thread_.join();
  }
  std::uint16_t port() const { return port_; }
  template <typename F>
  auto with_sync(F f) {
    std::lock_guard lock(mutex_);
    auto out = f(sync_);
    flush();
    return out;
  }
  json model() {
    return with_sync([](GameSync& s) { return s.model(); });
  }
  bool wait_for_status(const std::string& status) {
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    while (model()["status"] != status) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }
  GameLink& link() { return *link_; }

 private:
  void flush() {
    if (auto out = sync_.take_outgoing()) link_->send(out->first, out->second);
  }
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::thread thread_;
  std::unique_ptr<GameLink> link_;
  std::uint16_t port_ = 0;
  std::mutex mutex_;
  GameSync sync_;
  std::vector<json> received_;
};

TEST(GameSync, TheConfigurationGoesOutOnlyWhenTheGameHasNotSeenIt) {
  GameSync sync;
  const json bear = json::array({{{"nativeId", "bear"}}});
  sync.set_profile(GameProfile{"Run", "Forest", "", bear});
  EXPECT_FALSE(sync.take_outgoing()) << "no window yet";
  sync.joined({"w1", "Forest", "3.0"});  // no version in the profile: any version fits
  const auto first = sync.take_outgoing();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->first, "w1");
  EXPECT_EQ(first->second["revision"], 1);
  struct Step {
    const char* what;
    GameProfile profile;
    bool sent;
  };
  const Step steps[] = {
      {"the same rows again", {"Run", "Forest", "", bear}, false},
      {"an edited effect", {"Run", "Forest", "", json::array({{{"nativeId", "wolf"}}})}, true},
      {"another profile of the game with the same effects", {"Walk", "Forest", "", json::array({{{"nativeId", "wolf"}}})}, true},
  };
  for (const Step& step : steps) {
    sync.set_profile(step.profile);
    EXPECT_EQ(sync.take_outgoing().has_value(), step.sent) << step.what;
  }
  // The game answers an older revision late: it does not count.
  sync.answered("w1", 1, true, "");
  EXPECT_EQ(sync.model()["status"], "waiting");
  sync.answered("w1", 3, true, "");
  EXPECT_EQ(sync.model()["status"], "applied");
  // The window goes: nothing to target, nothing sent, the page says so.
  sync.left("w1");
  EXPECT_FALSE(sync.target());
  EXPECT_EQ(sync.model()["text"], "En attente du jeu : lance-le avec son module Brindle activé.");
  sync.set_profile(std::nullopt);
  EXPECT_TRUE(sync.model().is_null());
}

TEST(GameLink, TheGameJoinsGetsTheConfigurationConfirmsAndReceivesEffects) {
  LinkedGame engine;
  EXPECT_EQ(engine.model()["status"], "waiting");
  EXPECT_EQ(engine.model()["text"], "En attente du jeu : lance-le avec son module Brindle activé.");
  FakeGame game(engine.port());
  game.hello("w1");
  const auto configure = game.next();
  ASSERT_TRUE(configure);
  EXPECT_EQ(*configure, json::parse(R"({"type":"configure","revision":1,"profile":"Forest run","gameName":"Forest",
                                        "gameVersion":"1.2","effects":[{"nativeId":"bear","settings":{"enabled":true}}]})"));
  EXPECT_EQ(engine.model()["status"], "waiting");
  game.send({{"type", "applied"}, {"revision", 1}});
  ASSERT_TRUE(engine.wait_for_status("applied"));
  EXPECT_EQ(engine.model()["instanceId"], "w1");
  EXPECT_EQ(engine.model()["instances"],
            json::parse(R"([{"instanceId":"w1","gameName":"Forest","gameVersion":"1.2","compatible":true}])"));

  engine.link().send("w1", {{"type", "effect"}, {"id", 7}, {"nativeId", "bear"}});
  EXPECT_EQ(game.next(), (json{{"type", "effect"}, {"id", 7}, {"nativeId", "bear"}}));

  // "game_sync" sends it again; the game's refusal of it shows.
  engine.with_sync([](GameSync& s) {
    s.resend();
    return 0;
  });
  EXPECT_EQ(game.next().value()["revision"], 2);
  game.send({{"type", "error"}, {"revision", 2}, {"message", "effet inconnu"}});
  ASSERT_TRUE(engine.wait_for_status("error"));
  EXPECT_EQ(engine.model()["text"], "Le jeu a refusé la configuration : effet inconnu");
}

TEST(GameLink, ChoosingAmongSeveralWindows) {
  LinkedGame engine;
  FakeGame old_version(engine.port());
  old_version.hello("w0", "forest", "1.1");
  ASSERT_TRUE(engine.wait_for_status("error"));
  EXPECT_EQ(engine.model()["text"], "Le jeu ouvert n’est pas compatible avec ce profil (jeu ou version différents).");

  FakeGame first(engine.port()), second(engine.port());
  first.hello("w1", "FOREST");
  ASSERT_TRUE(first.next());  // the only compatible window: configured at once
  second.hello("w2");
  const auto waiting_for_two = [&] { return engine.model()["instances"].size() == 3; };
  for (auto deadline = std::chrono::steady_clock::now() + kDeadline; !waiting_for_two() && std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(waiting_for_two());
  EXPECT_EQ(engine.model()["instanceId"], "w1") << "a new window does not steal the target";
  EXPECT_FALSE(engine.with_sync([](GameSync& s) { return s.choose("w0"); })) << "an incompatible window cannot be chosen";
  EXPECT_TRUE(engine.with_sync([](GameSync& s) { return s.choose("w2"); }));
  const auto configure = second.next();
  ASSERT_TRUE(configure);
  EXPECT_EQ((*configure)["revision"], 2);
  // An answer to the configuration w1 got earlier no longer counts.
  first.send({{"type", "applied"}, {"revision", 1}});
  second.send({{"type", "applied"}, {"revision", 2}});
  ASSERT_TRUE(engine.wait_for_status("applied"));
  EXPECT_EQ(engine.with_sync([](GameSync& s) { return s.target(); }), "w2");
}

TEST(GameLink, AGameThatMisbehavesIsLetGo) {
  LinkedGame engine;
  struct Case {
    const char* what;
    std::string first_line;
  };
  const Case cases[] = {
      {"not a hello first", R"({"type":"applied","revision":1})"},
      {"not JSON", "hello"},
      {"no instance", R"({"type":"hello","gameName":"Forest"})"},
      {"a line past 64 KiB", std::string(70'000, ' ')},
  };
  for (const Case& c : cases) {
    FakeGame game(engine.port());
    game.send_line(c.first_line);
    EXPECT_FALSE(game.next()) << c.what;
  }
  EXPECT_EQ(engine.model()["instances"], json::array());
  // The same window joining again replaces its old link.
  FakeGame before(engine.port());
  before.hello("w1");
  ASSERT_TRUE(before.next());
  FakeGame after(engine.port());
  after.hello("w1");
  EXPECT_FALSE(before.next()) << "the old link is closed";
  EXPECT_EQ(after.next().value()["revision"], 2);
  EXPECT_EQ(engine.model()["instances"].size(), 1u);
}

}  // namespace
}  // namespace vey::test
