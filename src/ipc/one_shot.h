#pragma once
// A channel that carries exactly one value from one thread to another. The
// receiver learns whether the value came, the sender went away without
// sending, or its deadline passed first.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace brindle::ipc {

template <typename T>
class OneShot {
  struct State {
    std::mutex mutex;
    std::condition_variable ready;
    std::optional<T> value;
    bool sender_gone = false;
    bool receiver_gone = false;
  };

 public:
  class Sender {
   public:
    Sender() = default;
    explicit Sender(std::shared_ptr<State> state) : state_(std::move(state)) {}
    Sender(Sender&&) noexcept = default;
    Sender& operator=(Sender&& other) noexcept {
      if (this != &other) {
        close();
        state_ = std::move(other.state_);
      }
      return *this;
    }
    ~Sender() { close(); }

    // False when the receiver no longer listens; the value is then dropped.
    // Never blocks.
    bool send(T value) {
      if (!state_) return false;
      bool delivered;
      {
        std::lock_guard lock(state_->mutex);
        delivered = !state_->receiver_gone;
        if (delivered) state_->value.emplace(std::move(value));
        state_->sender_gone = true;
      }
      state_->ready.notify_all();
      state_.reset();
      return delivered;
    }

   private:
    void close() {
      if (!state_) return;
      {
        std::lock_guard lock(state_->mutex);
        state_->sender_gone = true;
      }
      state_->ready.notify_all();
      state_.reset();
    }
    std::shared_ptr<State> state_;
  };

  enum class Outcome { Value, Closed, TimedOut };

  class Receiver {
   public:
    Receiver() = default;
    explicit Receiver(std::shared_ptr<State> state) : state_(std::move(state)) {}
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&&) noexcept = default;
    ~Receiver() {
      if (!state_) return;
      std::lock_guard lock(state_->mutex);
      state_->receiver_gone = true;
    }

    // Waits until a value arrives, the sender is gone, or the deadline.
    template <typename Clock, typename Duration>
    std::pair<Outcome, std::optional<T>> wait_until(std::chrono::time_point<Clock, Duration> deadline) {
      std::unique_lock lock(state_->mutex);
      const bool settled =
          state_->ready.wait_until(lock, deadline, [this] { return state_->value.has_value() || state_->sender_gone; });
      if (state_->value) return {Outcome::Value, std::exchange(state_->value, std::nullopt)};
      return {settled ? Outcome::Closed : Outcome::TimedOut, std::nullopt};
    }

   private:
    std::shared_ptr<State> state_;
  };

  static std::pair<Sender, Receiver> make() {
    auto state = std::make_shared<State>();
    return {Sender(state), Receiver(state)};
  }
};

}  // namespace brindle::ipc
