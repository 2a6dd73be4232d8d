#include "updates/program_image.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include "updates/update_texts.h"

namespace brindle::updates {

namespace {

// Folders that belong to a package manager (distribution packages, snaps,
// Nix, Guix, Flatpak): a file we overwrote there would be undone or flagged as
// corrupt by the next package operation.
constexpr std::array<std::string_view, 10> kManagedFolders{
    "/usr/", "/bin/", "/sbin/", "/lib/", "/lib64/", "/etc/", "/snap/", "/nix/store/", "/gnu/store/", "/app/"};

std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

std::string parent_folder(std::string_view path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

std::optional<std::string_view> install_refusal(const std::optional<std::string>& program_path,
                                                bool folder_writable) {
  if (!program_path || program_path->empty() || program_path->front() != '/') return update_texts::folder_locked;
  for (auto folder : kManagedFolders)
    if (program_path->starts_with(folder)) return update_texts::package_managed;
  if (!folder_writable) return update_texts::folder_locked;
  return std::nullopt;
}

std::optional<std::string> running_program_path() {
  std::string buffer(4096, '\0');
  ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= buffer.size()) return std::nullopt;
  buffer.resize(static_cast<std::size_t>(n));
  // The file we run from was removed or replaced already: nothing sound to replace.
  if (buffer.ends_with(" (deleted)")) return std::nullopt;
  return buffer;
}

bool folder_is_writable(const std::string& folder) { return ::access(folder.c_str(), W_OK | X_OK) == 0; }

std::expected<void, std::string> replace_program_file(const std::string& path, std::string_view package) {
  const std::string folder = parent_folder(path);
  std::string temp = folder + "/.brindle-update-XXXXXX";
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno_text("create"));
  auto fail = [&](const char* what) {
    auto text = errno_text(what);
    if (fd >= 0) ::close(fd);
    ::unlink(temp.c_str());
    return std::unexpected(text);
  };
  if (!write_all(fd, package)) return fail("write");
  // Keep the permissions the program had; it must stay executable by its owner.
  mode_t mode = 0755;
  if (struct stat old{}; ::stat(path.c_str(), &old) == 0) mode = (old.st_mode & 0777) | S_IXUSR;
  if (::fchmod(fd, mode) != 0) return fail("chmod");
  if (::fsync(fd) != 0) return fail("fsync");
  if (::close(fd) != 0) {
    fd = -1;
    return fail("close");
  }
  fd = -1;
  // rename() swaps the name in one step: a crash leaves either program whole.
  if (::rename(temp.c_str(), path.c_str()) != 0) return fail("rename");
  if (int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

std::expected<void, std::string> start_when_parent_ends(const std::string& path, const ArgList& args) {
  if (args.empty()) return std::unexpected(std::string("no program name"));
  // Everything the child needs is built before fork: after it, in a process
  // with many threads, only async-signal-safe calls are allowed.
  std::vector<std::string> copies(args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t parent = ::getpid();

  pid_t child = ::fork();
  if (child < 0) return std::unexpected(errno_text("fork"));
  if (child == 0) {
    ::setsid();  // outlive the terminal or session of the old instance
    // Hold none of the old instance's pipes and sockets: the webview's helper
    // processes and the side processes must see it end when it ends.
    ::close_range(3, ~0u, 0);
    // Wait for the old instance to end, so the two never run side by side
    // (they would share the engine's configuration folder and the webviews' data).
    while (::getppid() == parent) {
      struct timespec pause{0, 50 * 1000 * 1000};
      ::nanosleep(&pause, nullptr);
    }
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execv(path.c_str(), argv.data());
    ::_exit(127);
  }
  return {};
}

ProgramImage real_program_image() {
  return ProgramImage{.path = running_program_path,
                      .folder_writable = folder_is_writable,
                      .replace = replace_program_file,
                      .start_after_exit = start_when_parent_ends};
}

}  // namespace brindle::updates
