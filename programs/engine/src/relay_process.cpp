#include "relay_process.h"

#include <unistd.h>

#include <chrono>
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
                                                                                  Exited exited, Said said) {
  // The relay's diagnostics go to the engine's journal, never to the
  // engine's own error output (the shell reports anything there as a fault).
  auto child = platform::ChildProcess::spawn({.argv = argv, .env = {}, .stderr_mode = platform::StderrMode::Pipe});
  if (!child) return std::unexpected(child.error());
  child->close_stdin();
  platform::UniqueFd output = child->take_stdout();
  platform::UniqueFd errors = child->take_stderr();
  std::unique_ptr<RelayProcess> relay(new RelayProcess(std::move(*child), std::move(exited)));
  relay->watcher_ = std::thread([raw = relay.get(), fd = std::move(output)]() mutable { raw->watch(std::move(fd)); });
  relay->listener_ = std::thread([fd = std::move(errors), said = std::move(said)]() mutable { listen(std::move(fd), said); });
  return relay;
}

// Until the end of the relay's standard error (the end of the relay and of
// its group): each line, bounded, to `said`.
void RelayProcess::listen(platform::UniqueFd errors, const Said& said) {
  constexpr std::size_t kMaxLine = 300;
  constexpr int kMaxLinesPerSecond = 10;
  std::string line;
  bool cut = false;  // the rest of an over-long line is dropped
  auto second = std::chrono::steady_clock::now();
  int said_this_second = 0;
  const auto finish = [&] {
    std::string_view text = line;
    if (text.starts_with("relay: ")) text.remove_prefix(7);  // the journal line says who speaks
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    const auto now = std::chrono::steady_clock::now();
    if (now - second >= std::chrono::seconds(1)) {
      second = now;
      said_this_second = 0;
    }
    if (!text.empty() && said && ++said_this_second <= kMaxLinesPerSecond) said(std::string(text));
    line.clear();
    cut = false;
  };
  char buffer[4096];
  while (true) {
    const auto got = platform::read_some(errors.get(), buffer, sizeof buffer);
    if (!got || *got == 0) break;
    for (std::size_t i = 0; i < *got; ++i) {
      const unsigned char c = static_cast<unsigned char>(buffer[i]);
      if (c == '\n') {
        finish();
      } else if (cut) {
        continue;
      } else if (line.size() >= kMaxLine) {
        // Cut on a character boundary: UTF-8 continuation bytes go with it.
        while (!line.empty() && (static_cast<unsigned char>(line.back()) & 0xC0) == 0x80) line.pop_back();
        if (!line.empty() && static_cast<unsigned char>(line.back()) >= 0xC0) line.pop_back();
        line += "…";
        cut = true;
      } else {
        line += (c < 0x20 || c == 0x7F) ? ' ' : static_cast<char>(c);
      }
    }
  }
  if (!line.empty()) finish();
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
  if (listener_.joinable()) listener_.join();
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
