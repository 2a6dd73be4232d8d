// A scripted stand-in for the rehearsal server. Each request's "action" says
// what to do: answer like the real server ("start", "stop", "rates",
// "trigger"), echo the data back, write a state or a raw line, answer with an
// error, stay silent, stop reading, or exit.
//
//   fake_simserver [--simulation] [--simulation-fixture] [--log FILE] [--silent] [--refuse-stop]
//
// With --log every line received is appended to FILE as it arrives, after a
// first line that names the arguments and VEY_RELAY_PROFILE_DIR. With
// --refuse-stop a "stop" is answered with an error.
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;

json g_state = {{"active", false},
                {"counts", {{"events", 0}, {"follows", 0}, {"gifts", 0}, {"likes", 0}, {"messages", 0}}},
                {"endpoint", "ws://127.0.0.1:8080"},
                {"error", ""},
                {"rates", {{"follows", 0}, {"likes", 0}, {"messages", 0}}},
                {"status", "idle"}};

void write_line(const std::string& line) {
  std::string bytes = line + "\n";
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(STDOUT_FILENO, p, left);
    if (n <= 0) std::_Exit(3);
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

void state_line() { write_line(json{{"data", g_state}, {"kind", "state"}}.dump()); }
void reply_ok(std::uint64_t id, const json& data) {
  write_line(json{{"data", data}, {"id", id}, {"kind", "reply"}, {"ok", true}}.dump());
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  std::string log_path;
  bool silent = false;
  bool refuse_stop = false;
  std::string args;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--log" && i + 1 < argc) {
      log_path = argv[++i];
      continue;
    }
    if (arg == "--silent") silent = true;
    if (arg == "--refuse-stop") refuse_stop = true;
    args += (args.empty() ? "" : " ") + arg;
  }
  std::ofstream log;
  if (!log_path.empty()) {
    log.open(log_path, std::ios::app | std::ios::binary);
    const char* profile = std::getenv("VEY_RELAY_PROFILE_DIR");
    log << "args: " << args << " | profile: " << (profile ? profile : "<none>") << "\n" << std::flush;
  }

  std::string line;
  while (std::getline(std::cin, line)) {
    if (log.is_open()) log << line << "\n" << std::flush;
    if (silent) continue;
    json request = json::parse(line, nullptr, false);
    if (!request.is_object()) continue;
    const std::uint64_t id = request.value("id", std::uint64_t{0});
    const json data = request.value("data", json::object());
    const std::string action = data.value("action", "");

    if (action == "start") {
      g_state["active"] = true;
      g_state["status"] = "running";
      g_state["rates"] = data.value("rates", json::object());
      if (data.contains("endpoint") && data["endpoint"].is_string()) g_state["endpoint"] = data["endpoint"];
      state_line();
      reply_ok(id, json::object());
    } else if (action == "stop" && refuse_stop) {
      write_line(json{{"code", "SIM_BUSY"}, {"error", "Arrêt impossible."}, {"id", id}, {"kind", "reply"}, {"ok", false}}.dump());
    } else if (action == "stop") {
      g_state["active"] = false;
      g_state["status"] = "idle";
      state_line();
      reply_ok(id, json::object());
    } else if (action == "rates") {
      // Answered without a state line, so the studio's own event stands alone.
      g_state["rates"] = data.value("rates", json::object());
      reply_ok(id, json::object());
    } else if (action == "trigger" || action == "echo") {
      reply_ok(id, data);
    } else if (action == "state") {
      g_state = data.value("state", json::object());
      state_line();
      reply_ok(id, json::object());
    } else if (action == "raw") {
      write_line(data.value("line", ""));
      if (data.value("reply", false)) reply_ok(id, json::object());
    } else if (action == "fail") {
      json reply{{"error", data.value("error", "Non.")}, {"id", id}, {"kind", "reply"}, {"ok", false}};
      if (data.contains("code")) reply["code"] = data["code"];
      write_line(reply.dump());
    } else if (action == "slow") {
      std::this_thread::sleep_for(std::chrono::milliseconds(data.value("ms", 100)));
      reply_ok(id, json::object());
    } else if (action == "stall") {
      // Stops reading its input for good, and answers nothing more.
      for (;;) ::pause();
    } else if (action == "exit") {
      std::_Exit(data.value("code", 0));
    }
    // "silent" and anything else: no answer.
  }
  return 0;
}
