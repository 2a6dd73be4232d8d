#pragma once
// Runs the real points-server binary on loopback and reads the port it prints.
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace points::testing {

class ServerProcess {
 public:
  // Starts `points-server serve` with the arguments and waits (generously)
  // for "listening <port>"; throws when it does not come.
  explicit ServerProcess(std::vector<std::string> args);
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  unsigned short port() const { return port_; }
  pid_t pid() const { return pid_; }

  void kill_hard();  // SIGKILL, then reaps it
  // Waits for the process to end by itself (for example a test crash
  // hook); its wait status, or nothing after the deadline.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout);

 private:
  pid_t pid_ = -1;
  int output_ = -1;
  unsigned short port_ = 0;
  bool reaped_ = false;
};

// Runs the binary with the arguments to its end; its standard output.
std::string run_tool(const std::vector<std::string>& args, int* exit_code = nullptr);

}  // namespace points::testing
