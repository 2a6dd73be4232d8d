#pragma once
// A mutual-exclusion lock that breaks for good when its holder leaves by an
// exception: the data it guards may be half changed, so every later holder is
// told and refuses to use it (each caller says what "refuse" means).
#include <exception>
#include <mutex>

namespace brindle::ipc {

class BreakableMutex {
 public:
  class Guard {
   public:
    explicit Guard(BreakableMutex& m) : mutex_(m), lock_(m.mutex_), exceptions_(std::uncaught_exceptions()) {}
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() {
      if (std::uncaught_exceptions() > exceptions_) mutex_.broken_ = true;
    }
    bool broken() const noexcept { return mutex_.broken_; }

   private:
    BreakableMutex& mutex_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  Guard lock() { return Guard(*this); }

 private:
  std::mutex mutex_;
  bool broken_ = false;  // only read and written under mutex_
};

}  // namespace brindle::ipc
