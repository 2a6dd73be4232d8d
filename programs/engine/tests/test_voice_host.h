#pragma once
// A loopback stand-in for the voice host: plain HTTP on 127.0.0.1 serving the
// bodies a test gives it, one of which can be held part way so a test sees a
// download in progress. Beside it, what building voice packs takes: a ustar writer
// and SHA-256.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vey::test {

class TestVoiceHost {
 public:
  TestVoiceHost();
  ~TestVoiceHost();
  TestVoiceHost(const TestVoiceHost&) = delete;

  // "http://127.0.0.1:<port>/voices/": the engine's voice host address.
  std::string base_url() const;
  // Serves `body` at /voices/<name>. With `hold_after`, sends that many bytes
  // and then waits until release() (or the client goes away).
  void serve(const std::string& name, std::string body, std::size_t hold_after = SIZE_MAX);
  void release();
  int requests(const std::string& name) const;

 private:
  struct Route {
    std::string body;
    std::size_t hold_after = SIZE_MAX;
  };
  void accept_loop();
  void serve_client(int fd);

  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, Route> routes_;
  std::map<std::string, int> requests_;
  bool released_ = false;
  std::atomic<bool> stopping_{false};
  std::vector<std::thread> clients_;
  std::thread acceptor_;
};

struct TarEntry {
  std::string name;
  char type = '0';  // '0' file, '5' folder, '1' hard link, '2' symbolic link, 'x' pax header…
  std::string content;
  std::string link;
};

// A ustar archive of the entries, ended by two zero blocks.
std::string make_tar(const std::vector<TarEntry>& entries);

std::string sha256_hex(std::string_view bytes);

// A pack for an espeak-ng voice with the given variants ("" for the voice's own).
std::string espeak_pack(const std::string& voice, const std::vector<std::string>& variants,
                        const std::string& filler = {});

}  // namespace vey::test
