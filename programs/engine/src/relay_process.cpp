#include "relay_process.h"

#include <unistd.h>

#include <cstdlib>
#include <string_view>

namespace vey {

namespace fs = std::filesystem;
namespace platform = brindle::platform;

namespace {

bool runnable(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::optional<fs::path> find_program(const std::string& name, const char* path_variable) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string::npos) return runnable(name) ? std::optional<fs::path>(name) : std::nullopt;
  std::string_view folders = path_variable ? path_variable : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    const auto colon = folders.find(':');
    const std::string_view folder = folders.substr(0, colon);
    // An empty entry is the current folder: never trusted for a program.
    if (!folder.empty() && folder.front() == '/') {
      const fs::path candidate = fs::path(folder) / name;
      if (runnable(candidate)) return candidate;
    }
    if (colon == std::string_view::npos) return std::nullopt;
    folders.remove_prefix(colon + 1);
  }
}

std::optional<std::vector<std::string>> relay_command(const fs::path& server_dir, const std::string& node_bin,
                                                      const std::string& username, const std::string& listen_url) {
  std::vector<std::string> tail{"--username", username, "--listen", listen_url};
  std::vector<std::string> argv;
  if (!server_dir.empty() && runnable(server_dir / "relay")) {
    argv.push_back((server_dir / "relay").string());
  } else {
    std::error_code ec;
    const fs::path script = server_dir / "relay.cjs";
    if (server_dir.empty() || !fs::is_regular_file(script, ec)) return std::nullopt;
    const auto node = find_program(node_bin, std::getenv("PATH"));
    if (!node) return std::nullopt;
    argv = {node->string(), script.string()};
  }
  argv.insert(argv.end(), tail.begin(), tail.end());
  return argv;
}

std::expected<std::unique_ptr<RelayProcess>, std::error_code> RelayProcess::start(const std::vector<std::string>& argv,
                                                                                  Exited exited) {
  // The relay's own diagnostics are not the engine's: the shell reports
  // anything on the engine's error output as a fault.
  auto child = platform::ChildProcess::spawn({.argv = argv, .env = {}, .stderr_mode = platform::StderrMode::Null});
  if (!child) return std::unexpected(child.error());
  child->close_stdin();
  platform::UniqueFd output = child->take_stdout();
  std::unique_ptr<RelayProcess> relay(new RelayProcess(std::move(*child), std::move(exited)));
  relay->watcher_ = std::thread([raw = relay.get(), fd = std::move(output)]() mutable { raw->watch(std::move(fd)); });
  return relay;
}

RelayProcess::RelayProcess(platform::ChildProcess child, Exited exited)
    : child_(std::move(child)), exited_(std::move(exited)) {}

RelayProcess::~RelayProcess() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    (void)child_.terminate();
  }
  if (watcher_.joinable()) watcher_.join();
}

// The relay writes nothing on its output: the end of it is the end of the
// relay (and of anything it started in its group). Only then is it reaped,
// under the lock, so a stop can never signal a process id already reused.
void RelayProcess::watch(platform::UniqueFd output) {
  char buffer[4096];
  while (true) {
    const auto got = platform::read_some(output.get(), buffer, sizeof buffer);
    if (!got || *got == 0) break;
  }
  int status = -1;
  bool report = false;
  {
    std::lock_guard lock(mutex_);
    (void)child_.terminate();  // whatever is left of its group
    if (auto waited = child_.wait()) status = *waited;
    report = !stopping_;
  }
  if (report && exited_) exited_(status);
}

}  // namespace vey
