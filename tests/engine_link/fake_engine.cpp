// A scripted stand-in for the engine program. It reads protocol-1 request
// lines and lets each request's operation choose the behaviour:
//   "raw"           write data.line as it is (plus a line feed), no reply
//   "exit"          end at once with status data.code, no reply
//   "stderr"        write data.text to standard error, then reply
//   "stop_reading"  reply, then never read again (the pipe fills up)
//   "grandchild"    start a process of our own and reply {"pid"}; with
//                   data.pdeathsig it asks to die with us, as side programs do
//   "silent"        never reply
//   "twice"         reply twice with the same id
//   "close_input"   close standard input, reply, and keep running
//   "exit_keeping_output"  reply, leave a process of our own holding standard
//                   output open (so the shell never sees that output end),
//                   then end with status 0
//   "shutdown"      reply, then end with status 0
//   anything else   reply with the request's data, after data.delay_ms if given
// Switches: "--log FILE" (append every line read), "--exit-at-start",
// "--stderr-lines N" (N lines to stderr at start), "--ready" (send a "ready"
// event first).
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

using nlohmann::json;

namespace {

void write_line(const std::string& line) {
  std::string out = line + "\n";
  std::size_t done = 0;
  while (done < out.size()) {
    ssize_t n = ::write(STDOUT_FILENO, out.data() + done, out.size() - done);
    if (n <= 0) std::_Exit(3);
    done += static_cast<std::size_t>(n);
  }
}

void reply(std::uint64_t id, const json& data) {
  write_line(json{{"protocol", 1}, {"kind", "reply"}, {"id", id}, {"ok", true}, {"data", data}}.dump());
}

[[noreturn]] void sleep_forever() {
  for (;;) ::pause();
}

pid_t start_grandchild(bool pdeathsig) {
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (pdeathsig) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parent) std::_Exit(0);
    }
    // Hold no pipe of the shell's: a grandchild of a real engine would not.
    ::close(STDIN_FILENO);
    ::close(STDOUT_FILENO);
    ::close(STDERR_FILENO);
    sleep_forever();
  }
  return pid;
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  int stderr_lines = 0;
  std::string log_path;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--exit-at-start") return 0;
    if (arg == "--log" && i + 1 < argc) log_path = argv[++i];
    if (arg == "--stderr-lines" && i + 1 < argc) stderr_lines = std::atoi(argv[++i]);
    if (arg == "--ready") write_line(R"({"protocol":1,"kind":"ready","extra":{"a":[1,2]}})");
  }
  for (int i = 0; i < stderr_lines; ++i) {
    std::string line = "diagnostic line " + std::to_string(i) + "\n";
    if (::write(STDERR_FILENO, line.data(), line.size()) < 0) return 4;
  }

  std::string line;
  while (std::getline(std::cin, line)) {
    if (!log_path.empty()) {
      std::ofstream log(log_path, std::ios::app | std::ios::binary);
      log << line << '\n';
    }
    json request = json::parse(line, nullptr, false);
    if (!request.is_object()) continue;
    const auto id = request.value("id", std::uint64_t{0});
    const auto operation = request.value("operation", std::string());
    const json data = request.value("data", json::object());

    if (operation == "raw") {
      write_line(data.value("line", std::string()));
    } else if (operation == "exit") {
      std::fflush(nullptr);
      std::_Exit(data.value("code", 0));
    } else if (operation == "stderr") {
      const std::string text = data.value("text", std::string("oops")) + "\n";
      if (::write(STDERR_FILENO, text.data(), text.size()) < 0) return 4;
      reply(id, data);
    } else if (operation == "stop_reading") {
      reply(id, data);
      sleep_forever();
    } else if (operation == "grandchild") {
      reply(id, json{{"pid", start_grandchild(data.value("pdeathsig", false))}});
    } else if (operation == "silent") {
      continue;
    } else if (operation == "twice") {
      reply(id, json{{"n", 1}});
      reply(id, json{{"n", 2}});
    } else if (operation == "close_input") {
      ::close(STDIN_FILENO);
      reply(id, data);
      sleep_forever();
    } else if (operation == "exit_keeping_output") {
      reply(id, data);
      // End only once the holder has let go of our input, so that the input
      // is closed for good when we are seen ended.
      int let_go[2];
      if (::pipe(let_go) != 0) return 5;
      if (::fork() == 0) {
        ::close(STDIN_FILENO);
        ::close(STDERR_FILENO);
        ::close(let_go[0]);
        ::close(let_go[1]);
        sleep_forever();
      }
      ::close(let_go[1]);
      char byte;
      while (::read(let_go[0], &byte, 1) != 0 && errno == EINTR) {
      }
      std::_Exit(0);
    } else if (operation == "shutdown") {
      reply(id, json::object());
      return 0;
    } else {
      if (data.is_object() && data.contains("delay_ms"))
        std::this_thread::sleep_for(std::chrono::milliseconds(data.value("delay_ms", 0)));
      reply(id, data);
    }
  }
  return 0;
}
