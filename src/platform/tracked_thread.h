#pragma once
// Pipe threads that a link can wait for: each link's core counts its running
// threads under `threads_mutex` and signals `threads_done` as each one ends.
#include <memory>
#include <mutex>
#include <thread>

namespace brindle::platform {

// Starts a detached thread counted in `core`. Throws std::system_error when
// the thread cannot be created, with the count left as it was.
template <typename Core, typename Fn>
void spawn_tracked(const std::shared_ptr<Core>& core, Fn fn) {
  {
    std::lock_guard lock(core->threads_mutex);
    ++core->threads;
  }
  try {
    std::thread([core, fn = std::move(fn)]() mutable {
      fn();
      std::lock_guard lock(core->threads_mutex);
      --core->threads;
      core->threads_done.notify_all();
    }).detach();
  } catch (...) {
    std::lock_guard lock(core->threads_mutex);
    --core->threads;
    throw;
  }
}

}  // namespace brindle::platform
