#pragma once
// Writes each streamer's latest follow to its data folder on a thread of its
// own, so that a follow reaches the open pages without waiting for the disk.
//
// A follow is only remembered so that the last follow page can show it again
// after a restart; what matters is the newest one. Writes are coalesced: the
// first follow after a quiet spell is written at most `window` later, and
// every follow of a streamer that came meanwhile costs nothing more than
// replacing the document waiting for that streamer. A crash therefore loses
// at most the follows of the last window (plus the write in progress); a
// clean stop writes everything that waits.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace overlay_server {

class FollowWriter {
 public:
  explicit FollowWriter(std::chrono::milliseconds window);
  ~FollowWriter();  // writes what still waits, then stops
  FollowWriter(const FollowWriter&) = delete;
  FollowWriter& operator=(const FollowWriter&) = delete;

  // `content` becomes the file `path` (in a private folder made on demand),
  // unless a newer content for the same path comes before it is written.
  void put(std::filesystem::path path, std::string content);

  // Waits until everything given so far is on disk.
  void flush();

 private:
  void run();

  const std::chrono::milliseconds window_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable written_;
  std::map<std::filesystem::path, std::string> pending_;
  std::chrono::steady_clock::time_point due_{};
  std::uint64_t given_ = 0;    // puts so far
  std::uint64_t written_up_to_ = 0;  // puts whose content (or a newer one) is on disk
  bool stopping_ = false;
  bool flush_asked_ = false;
  std::thread worker_;
};

}  // namespace overlay_server
