#include "effects/runner.h"

#include "effects/effect_texts.h"
#include "effects/key_press.h"
#include "effects/sound.h"
#include "texts.h"

namespace vey::effects {

Runner::Runner(RunnerOptions options, Log log) : options_(std::move(options)), log_(std::move(log)) {
  keys_ = std::make_unique<KeyPresser>(options_.display, log_);
  sounds_ = std::make_unique<SoundPlayer>(options_.audio_sink, log_);
  scheduler_ = std::thread([this] { schedule_loop(); });
  webhooks_ = std::thread([this] { webhook_loop(); });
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
  webhooks_.join();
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
    calls_.clear();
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
      keys_->up(item.release);
    }
    lock.lock();
  }
  lock.unlock();
  keys_->release_all();
}

void Runner::run_job(Job& job) {
  if (job.key && keys_->down(job.key->keysym)) {
    std::lock_guard lock(mutex_);
    due_.emplace(std::chrono::steady_clock::now() + job.key->hold, Item{std::nullopt, job.key->keysym});
  }
  if (job.sound) sounds_->play(job.sound->path, job.sound->volume);
  if (job.webhook) {
    bool queued = false;
    {
      std::lock_guard lock(mutex_);
      if (calls_.size() < options_.webhook_queue_limit) {
        calls_.push_back({std::move(*job.webhook), generation_.load()});
        queued = true;
      } else {
        dropped();
      }
    }
    if (queued) calls_ready_.notify_one();
  }
  if (job.also) job.also();
}

void Runner::webhook_loop() {
  WebhookClient client;
  std::unique_lock lock(mutex_);
  for (;;) {
    calls_ready_.wait(lock, [this] { return closing_ || !calls_.empty(); });
    if (closing_) return;
    Call call = std::move(calls_.front());
    calls_.pop_front();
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
  }
}

}  // namespace vey::effects
