#pragma once
// Runs the real server binary with its standard input and output on pipes,
// the way the studio does (standard error on the null device).
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace simserver::testing {

class ServerProcess {
 public:
  explicit ServerProcess(std::vector<std::string> args);
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  bool running() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  int input_fd() const { return input_; }  // our end of the server's standard input

  void send_line(std::string_view line);
  void close_input();

  // The next output line, or nothing when the deadline passes or the output
  // ended (see output_ended()).
  std::optional<std::string> read_line(std::chrono::milliseconds timeout);
  bool output_ended() const { return output_ended_; }

  // The exit status once the process has ended, waiting up to `timeout`.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout);

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  std::string buffer_;
  bool output_ended_ = false;
  std::optional<int> exit_status_;
};

}  // namespace simserver::testing
