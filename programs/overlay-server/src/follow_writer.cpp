/*
 * Hands file contents from the callers' threads to one worker thread through a map guarded by
 * `mutex_`. put() stores a content and sets `due_`; run() sleeps until then, takes the whole map
 * and writes it with the lock released. Two counters let flush() tell when the puts before it have
 * been handled.
 */
#include "follow_writer.h"

#include <iostream>

#include "atomic_file.h"

namespace overlay_server {

using Clock = std::chrono::steady_clock;

FollowWriter::FollowWriter(std::chrono::milliseconds window) : window_(window) {
  worker_ = std::thread([this] { run(); });
}

FollowWriter::~FollowWriter() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  worker_.join();
}

void FollowWriter::put(std::filesystem::path path, std::string content) {
  bool was_idle = false;
  {
    std::lock_guard lock(mutex_);
    was_idle = pending_.empty();
    // Later puts leave the deadline alone: with a 500 ms window, puts at 0 and 400 ms both fall
    // due at 500, so steady traffic cannot postpone a write.
    if (was_idle) due_ = Clock::now() + window_;
    pending_.insert_or_assign(std::move(path), std::move(content));
    ++given_;
  }
  // While something waits, the worker already sleeps until it is due.
  if (was_idle) wake_.notify_all();
}

void FollowWriter::flush() {
  std::unique_lock lock(mutex_);
  const std::uint64_t target = given_;
  if (written_up_to_ >= target) return;
  flush_asked_ = true;
  wake_.notify_all();
  written_.wait(lock, [&] { return written_up_to_ >= target; });
}

void FollowWriter::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (pending_.empty()) {
      if (stopping_) return;
      wake_.wait(lock);
      continue;
    }
    if (!stopping_ && !flush_asked_ && Clock::now() < due_) {
      wake_.wait_until(lock, due_);
      continue;
    }
    std::map<std::filesystem::path, std::string> batch;
    batch.swap(pending_);
    // Read under the same lock as the swap, so a put that arrives during the writes is not counted
    // as covered.
    const std::uint64_t covered = given_;
    flush_asked_ = false;
    lock.unlock();
    for (const auto& [path, content] : batch) {
      auto written = make_private_dir(path.parent_path());
      if (written) written = write_file_atomic(path, content);
      // The follow itself has reached its pages; only its copy for after a
      // restart is missing, and the streamer's next follow tries again.
      if (!written) std::cerr << "overlay-server: cannot keep the last follow: " << written.error() << "\n";
    }
    lock.lock();
    written_up_to_ = covered;
    written_.notify_all();
  }
}

}  // namespace overlay_server
