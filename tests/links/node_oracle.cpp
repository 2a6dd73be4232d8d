/*
 * Runs a script under Node as a child process and gives its answers back to the caller. Requests
 * go out as one JSON line each through a scratch file on the child's standard input, and answers
 * come back through a second one on its standard output. With files instead of pipes, neither side
 * can block on a full buffer, so the parent only polls for the exit. Answers pair with requests by
 * position alone, so a failed child, an unreadable line or a wrong count gives an error string,
 * not a partial list.
 */
#include "node_oracle.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>
#include <thread>

extern char** environ;

namespace brindle::links::testing {
namespace {

// A scratch file that removes itself.
struct TempFile {
  // Stays empty when mkstemp fails; ask_node tests for that, and the destructor then removes
  // nothing.
  std::string path;
  explicit TempFile(std::string_view stem) {
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string(stem) + "-XXXXXX")).string();
    // mkstemp writes the chosen name over the X's, so it needs a mutable buffer. It also creates
    // the file, which is later reopened by path.
    int fd = mkstemp(pattern.data());
    if (fd >= 0) {
      close(fd);
      path = pattern;
    }
  }
  ~TempFile() {
    if (!path.empty()) std::filesystem::remove(path);
  }
  // A copy would remove the same path a second time, perhaps while the first owner still uses it.
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
};

}  // namespace

std::optional<std::string> find_node() {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  std::string_view dirs(path);
  while (!dirs.empty()) {
    std::size_t colon = dirs.find(':');
    std::string_view dir = dirs.substr(0, colon);
    dirs = colon == std::string_view::npos ? std::string_view{} : dirs.substr(colon + 1);
    // An empty entry, as in "/bin::/usr/bin", traditionally means the current directory; it is
    // skipped here.
    if (dir.empty()) continue;
    std::string candidate = std::string(dir) + "/node";
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

std::expected<std::vector<nlohmann::json>, std::string> ask_node(const std::string& node, const std::string& script,
                                                                  const std::vector<OracleRequest>& requests) {
  TempFile in("brindle-url-oracle-in");
  TempFile out("brindle-url-oracle-out");
  if (in.path.empty() || out.path.empty()) return std::unexpected("cannot create scratch files");
  {
    std::ofstream f(in.path, std::ios::binary);
    for (const auto& r : requests) {
      nlohmann::json line = nlohmann::json::array({r.kind == OracleRequest::Kind::url ? "url" : "form", r.text});
      if (r.base) line.push_back(*r.base);
      // dump() throws on text that is not valid UTF-8, so one such request ends the whole batch
      // before Node starts.
      try {
        f << line.dump() << '\n';
      } catch (const std::exception& e) {
        return std::unexpected(std::string("request not encodable: ") + e.what());
      }
    }
    if (!f) return std::unexpected("cannot write requests");
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in.path.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.path.c_str(), O_WRONLY | O_TRUNC, 0);
  std::string arg0 = node;
  std::string arg1 = script;
  char* argv[] = {arg0.data(), arg1.data(), nullptr};
  pid_t pid = 0;
  int rc = posix_spawn(&pid, node.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return std::unexpected("cannot start node");

  // Node answers tens of thousands of lines in about a second; the deadline
  // only guards against a wedged child.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
  int status = 0;
  while (true) {
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0) return std::unexpected("lost the node process");
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      // Reaps the killed child, which would otherwise stay behind as a zombie.
      waitpid(pid, &status, 0);
      return std::unexpected("node did not finish in time");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::unexpected("node failed");

  std::vector<nlohmann::json> answers;
  std::ifstream f(out.path, std::ios::binary);
  std::string line;
  while (std::getline(f, line)) {
    try {
      answers.push_back(nlohmann::json::parse(line));
    } catch (const std::exception& e) {
      return std::unexpected(std::string("unreadable answer: ") + e.what());
    }
  }
  if (answers.size() != requests.size())
    return std::unexpected("expected " + std::to_string(requests.size()) + " answers, got " +
                           std::to_string(answers.size()));
  return answers;
}

}  // namespace brindle::links::testing
