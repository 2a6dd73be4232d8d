#pragma once
// Runs the real overlay-server binary and reads the address it prints.
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace overlay_server::testing {

class ServerProcess {
 public:
  explicit ServerProcess(std::vector<std::string> args);
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  // The next line of standard output, or nothing once the deadline passed
  // or the output ended.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout);

  // Sends SIGTERM and waits for the exit status.
  std::optional<int> stop(std::chrono::milliseconds timeout);
  std::optional<int> wait_exit(std::chrono::milliseconds timeout);

  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int output_ = -1;
  std::string buffer_;
  bool output_ended_ = false;
  std::optional<int> exit_status_;
};

}  // namespace overlay_server::testing
