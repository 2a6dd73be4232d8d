// A shell-like process for the "what if the shell is killed" tests: it starts
// the engine link with the program given on its command line, makes one
// request so the engine runs, reports, and waits to be killed.
//   link_driver <engine program> [engine arguments...] [--grandchild]
// Prints "ready <grandchild pid or 0>" once the engine has answered.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "engine/engine_link.h"
#include "fake_host.h"

using namespace brindle;

int main(int argc, char** argv) {
  std::vector<std::string> engine_argv;
  bool grandchild = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--grandchild") grandchild = true;
    else engine_argv.push_back(arg);
  }
  if (engine_argv.empty()) return 2;

  testing::FakeHost host;
  auto state = std::make_shared<Engine>(std::nullopt);
  engine::EngineLinkOptions options;
  options.command_line = [engine_argv](const Engine&) { return engine_argv; };
  auto* link = new engine::EngineLink(state, host, options);  // never destroyed: we die by a signal

  long long grandchild_pid = 0;
  if (grandchild) {
    auto reply = link->request("grandchild", {{"pdeathsig", true}});
    if (!reply) return 3;
    grandchild_pid = reply->value("pid", 0LL);
  } else {
    auto reply = link->request("snapshot", nlohmann::json::object());
    if (!reply) return 3;
  }
  std::printf("ready %lld\n", grandchild_pid);
  std::fflush(stdout);
  for (;;) ::pause();
}
