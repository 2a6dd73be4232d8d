#include "effects/runner.h"

#include <algorithm>

#include "effects/effect_texts.h"
#include "effects/key_press.h"
#include "effects/sound.h"
#include "texts.h"

namespace vey::effects {

namespace {
// A game that reads its keys once per frame must see every press and every
// release: at 30 images a second a frame lasts 34 ms. A shorter hold (0 in
// a row means "just a press") is lengthened to this.
constexpr std::chrono::milliseconds kMinKeyHold{50};
// How long a key stays up before the same key is pressed again.
constexpr std::chrono::milliseconds kKeyGap{50};
// Receivers called at the same time at most; beyond, a call waits for one of
// them to finish (each call is bounded in time).
constexpr std::size_t kMaxCallers = 16;
}  // namespace

Runner::Runner(RunnerOptions options, Log log) : options_(std::move(options)), log_(std::move(log)) {
  keys_ = std::make_unique<KeyPresser>(options_.display, log_);
  sounds_ = std::make_unique<SoundPlayer>(options_.audio_sink, log_);
  scheduler_ = std::thread([this] { schedule_loop(); });
}

Runner::~Runner() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
    ++generation_;
  }
  wake_.notify_all();
  calls_ready_.notify_all();
  scheduler_.join();
  // No caller starts once the scheduler has ended.
  for (auto& caller : callers_) caller.join();
  sounds_->stop_all();
}

bool Runner::submit(Job job, std::chrono::steady_clock::duration delay) {
  {
    std::lock_guard lock(mutex_);
    if (closing_) return false;
    if (jobs_waiting_ >= options_.queue_limit) {
      dropped();
      return false;
    }
    ++jobs_waiting_;
    due_.emplace(std::chrono::steady_clock::now() + delay, Item{std::move(job), {}});
  }
  wake_.notify_one();
  return true;
}

void Runner::stop() {
  {
    std::lock_guard lock(mutex_);
    due_.clear();
    jobs_waiting_ = 0;
    keys_in_use_.clear();
    calls_.clear();
    ready_.clear();
    calls_waiting_ = 0;
    release_all_ = true;
    ++generation_;  // the call under way sees it and gives up
  }
  wake_.notify_one();
  sounds_->stop_all();
}

// Called with the mutex held; says it at most every ten seconds.
void Runner::dropped() {
  const auto now = std::chrono::steady_clock::now();
  if (last_drop_log_ != TimePoint{} && now - last_drop_log_ < std::chrono::seconds(10)) return;
  last_drop_log_ = now;
  log_(std::string(texts::kLogEffectsBusy));
}

void Runner::schedule_loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (closing_) break;
    if (release_all_) {
      release_all_ = false;
      lock.unlock();
      keys_->release_all();
      lock.lock();
      continue;
    }
    if (due_.empty()) {
      wake_.wait(lock);
      continue;
    }
    const auto first = due_.begin();
    if (first->first > std::chrono::steady_clock::now()) {
      wake_.wait_until(lock, first->first);
      continue;
    }
    Item item = std::move(first->second);
    due_.erase(first);
    if (item.job) --jobs_waiting_;
    lock.unlock();
    if (item.job) {
      run_job(*item.job);
    } else {
      key_step(item);
    }
    lock.lock();
  }
  lock.unlock();
  keys_->release_all();
}

void Runner::run_job(Job& job) {
  if (job.key) run_key(*job.key);
  if (job.sound) sounds_->play(job.sound->path, job.sound->volume);
  if (job.webhook) queue_call(std::move(*job.webhook));
  if (job.also) job.also();
}

void Runner::run_key(const KeyJob& key) {
  const auto hold = std::max(key.hold, kMinKeyHold);
  {
    std::lock_guard lock(mutex_);
    const auto [use, fresh] = keys_in_use_.try_emplace(key.keysym);
    if (!fresh) {
      // Pressed again while down: it waits for its turn rather than merging
      // into the press under way.
      if (use->second.waiting.size() < options_.queue_limit) {
        use->second.waiting.push_back(hold);
      } else {
        dropped();
      }
      return;
    }
  }
  press(key.keysym, hold);
}

// Scheduler thread, without the lock.
void Runner::press(const std::string& keysym, std::chrono::milliseconds hold) {
  const bool down = keys_->down(keysym);
  std::lock_guard lock(mutex_);
  const auto now = std::chrono::steady_clock::now();
  if (!keys_in_use_.contains(keysym)) {
    // "stop" came meanwhile.
    if (down) due_.emplace(now, Item{std::nullopt, keysym, KeyStep::Release});
    return;
  }
  due_.emplace(down ? now + hold : now, Item{std::nullopt, keysym, down ? KeyStep::Release : KeyStep::Next});
}

void Runner::key_step(const Item& item) {
  if (item.step == KeyStep::Release) {
    keys_->up(item.keysym);
    std::lock_guard lock(mutex_);
    if (keys_in_use_.contains(item.keysym)) {
      due_.emplace(std::chrono::steady_clock::now() + kKeyGap, Item{std::nullopt, item.keysym, KeyStep::Next});
    }
    return;
  }
  std::chrono::milliseconds hold{};
  {
    std::lock_guard lock(mutex_);
    const auto use = keys_in_use_.find(item.keysym);
    if (use == keys_in_use_.end()) return;
    if (use->second.waiting.empty()) {
      keys_in_use_.erase(use);
      return;
    }
    hold = use->second.waiting.front();
    use->second.waiting.pop_front();
  }
  press(item.keysym, hold);
}

void Runner::queue_call(WebhookJob job) {
  {
    std::lock_guard lock(mutex_);
    if (closing_) return;
    if (calls_waiting_ >= options_.webhook_queue_limit) {
      dropped();
      return;
    }
    std::string receiver = webhook_receiver(job.url);
    auto& waiting = calls_[receiver];
    if (waiting.empty() && !calling_.contains(receiver)) ready_.push_back(receiver);
    waiting.push_back({std::move(job), generation_.load()});
    ++calls_waiting_;
    // A receiver ready to be called finds a thread free, or a new one.
    if (ready_.size() > idle_callers_ && callers_.size() < kMaxCallers) callers_.emplace_back([this] { webhook_loop(); });
  }
  calls_ready_.notify_one();
}

void Runner::webhook_loop() {
  WebhookClient client;
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_callers_;
    calls_ready_.wait(lock, [this] { return closing_ || !ready_.empty(); });
    --idle_callers_;
    if (closing_) return;
    const std::string receiver = std::move(ready_.front());
    ready_.pop_front();
    const auto waiting = calls_.find(receiver);
    if (waiting == calls_.end() || waiting->second.empty()) continue;
    Call call = std::move(waiting->second.front());
    waiting->second.pop_front();
    if (waiting->second.empty()) calls_.erase(waiting);
    --calls_waiting_;
    calling_.insert(receiver);
    lock.unlock();
    const std::function<bool()> cancelled = [this, generation = call.generation] { return generation_.load() != generation; };
    const WebhookResult result = client.post(call.job.url, call.job.body, options_.webhook, cancelled);
    const std::string status = std::to_string(result.status);
    switch (result.outcome) {
      case WebhookOutcome::Done: log_(texts::fill(texts::kLogWebhookDone, {call.job.name, status})); break;
      case WebhookOutcome::Refused: log_(texts::fill(texts::kLogWebhookRefused, {call.job.name, status})); break;
      case WebhookOutcome::OtherHost: log_(texts::fill(texts::kLogWebhookRedirect, {call.job.name})); break;
      case WebhookOutcome::Timeout: log_(texts::fill(texts::kLogWebhookTimeout, {call.job.name})); break;
      case WebhookOutcome::Unreachable: log_(texts::fill(texts::kLogWebhookUnreachable, {call.job.name})); break;
      case WebhookOutcome::BadUrl: log_(texts::fill(texts::kLogWebhookBadUrl, {call.job.name})); break;
      case WebhookOutcome::Failed: log_(texts::fill(texts::kLogWebhookError, {call.job.name})); break;
      case WebhookOutcome::Cancelled: break;  // "stop" was asked: nothing to report
    }
    lock.lock();
    calling_.erase(receiver);
    // The receiver's next call goes behind the other receivers ready now.
    if (const auto next = calls_.find(receiver); next != calls_.end() && !next->second.empty()) {
      ready_.push_back(receiver);
      calls_ready_.notify_one();
    }
  }
}

}  // namespace vey::effects
