#pragma once
// Runs the effects of triggered rows away from the engine's threads: the
// engine hands over a job and returns at once. A scheduler thread presses
// keys (and releases them `hold` later), starts sounds and hands webhook
// calls to their own threads, so a slow receiver never delays a key press.
// Calls to one receiver (scheme, host and port) go one after the other, in
// order; calls to different receivers never wait for each other.
// Every firing is a press of its own: a key that is down (or just went up)
// is pressed again only after its release has had time to be seen.
// Both queues are bounded: past the limit a job is dropped and the journal
// says so. "stop" cancels every job not run yet, releases held keys, stops
// the sounds and aborts the webhook call under way.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <set>
#include <thread>
#include <vector>

#include "effects/webhook.h"

namespace vey::effects {

class KeyPresser;
class SoundPlayer;

struct KeyJob {
  std::string keysym;
  std::chrono::milliseconds hold{0};
};
struct SoundJob {
  std::string path;
  double volume = 1;
};
struct WebhookJob {
  std::string url;
  std::string name;
  std::string body;
};
struct Job {
  std::optional<KeyJob> key;
  std::optional<SoundJob> sound;
  std::optional<WebhookJob> webhook;
  std::function<void()> also;  // anything else due at the same moment (a game effect)
};

struct RunnerOptions {
  std::string display;                        // X display; empty: $DISPLAY
  std::string audio_sink = "autoaudiosink";  // GStreamer bin description
  WebhookLimits webhook;
  std::size_t queue_limit = 1'024;        // jobs waiting for their moment
  std::size_t webhook_queue_limit = 256;  // calls waiting for a webhook thread, all receivers together
};

class Runner {
 public:
  // `log` takes journal lines from any thread, sometimes under the runner's
  // lock: it must return at once and never call the runner.
  using Log = std::function<void(std::string)>;
  Runner(RunnerOptions options, Log log);
  ~Runner();
  Runner(const Runner&) = delete;
  Runner& operator=(const Runner&) = delete;

  // Queues a job to run after `delay`; false when the queue is full.
  bool submit(Job job, std::chrono::steady_clock::duration delay = {});
  void stop();

 private:
  using TimePoint = std::chrono::steady_clock::time_point;
  enum class KeyStep { Idle, Release, Next };
  struct Item {
    std::optional<Job> job;
    std::string keysym;  // without a job: the key of this step
    KeyStep step = KeyStep::Idle;
  };
  // A key this runner is using: down, or up for less than the gap that lets
  // a game see the release; the presses that wait for it, with their holds.
  struct KeyUse {
    std::deque<std::chrono::milliseconds> waiting;
  };
  struct Call {
    WebhookJob job;
    std::uint64_t generation;
  };

  void schedule_loop();
  void webhook_loop();
  void queue_call(WebhookJob job);
  void run_job(Job& job);
  void run_key(const KeyJob& key);
  void press(const std::string& keysym, std::chrono::milliseconds hold);
  void key_step(const Item& item);
  void dropped();

  RunnerOptions options_;
  Log log_;
  std::unique_ptr<KeyPresser> keys_;    // scheduler thread only
  std::unique_ptr<SoundPlayer> sounds_;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::multimap<TimePoint, Item> due_;
  std::size_t jobs_waiting_ = 0;
  std::map<std::string, KeyUse> keys_in_use_;
  bool release_all_ = false;  // "stop": the scheduler lets go of held keys
  // Calls waiting, by receiver; the receivers whose next call may start (none
  // of theirs under way), in the order they became ready; those being called.
  std::map<std::string, std::deque<Call>> calls_;
  std::deque<std::string> ready_;
  std::set<std::string> calling_;
  std::size_t calls_waiting_ = 0;
  std::size_t idle_callers_ = 0;
  std::vector<std::thread> callers_;
  std::condition_variable calls_ready_;
  std::atomic<std::uint64_t> generation_{0};
  TimePoint last_drop_log_{};
  bool closing_ = false;
  std::thread scheduler_;
};

}  // namespace vey::effects
