/*
 * Produces signed test packages by running the minisign program as a child process and exchanging
 * files with it in one folder. A key must be created first: that step leaves the key pair in the
 * folder, and each later signing writes its data there, has minisign sign it and reads back the
 * signature file. A run that does not exit with 0 becomes nullopt, which lets callers skip their
 * tests.
 */
#include "release_signer.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace brindle::testing {

std::string base64(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                 static_cast<unsigned char>(bytes[i + 2]);
    out += {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63], kAlphabet[v & 63]};
  }
  // One leftover byte gives two characters and two '=', two give three and one: "a" becomes "YQ=="
  // and "ab" becomes "YWI=".
  if (std::size_t rest = bytes.size() - i) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string scratch_folder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "brindle-updates-XXXXXX").string();
  // mkdtemp overwrites the X's in place, so pattern holds the created path afterwards.
  if (!::mkdtemp(pattern.data())) return {};
  return pattern;
}

int run_quietly(const std::vector<std::string>& argv) {
  std::vector<std::string> copies = argv;
  std::vector<char*> args;
  // The pointers lead into copies, which must stay unchanged until execvp has run.
  for (auto& a : copies) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0), ::dup2(null, 1), ::dup2(null, 2);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  // A child ended by a signal has no exit status and counts as -1.
  if (::waitpid(pid, &status, 0) < 0 || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

std::optional<ReleaseKey> ReleaseKey::create(const std::string& folder) {
  ReleaseKey key;
  key.folder_ = folder;
  key.public_path_ = folder + "/release.pub";
  key.secret_path_ = folder + "/release.key";
  // -W leaves the secret key without a password, so minisign does not prompt.
  if (run_quietly({"minisign", "-G", "-W", "-p", key.public_path_, "-s", key.secret_path_}) != 0) return std::nullopt;
  return key;
}

std::optional<std::string> ReleaseKey::sign(std::string_view data, const std::string& trusted_comment,
                                            bool legacy) const {
  // Shared by all keys, so two signings in one process never use the same file name.
  static std::atomic<int> counter{0};
  const std::string file = folder_ + "/package-" + std::to_string(counter++);
  write_file(file, data);
  std::vector<std::string> argv{"minisign", "-S", "-W", "-s", secret_path_, "-m", file, "-t", trusted_comment};
  if (legacy) argv.push_back("-l");
  if (run_quietly(argv) != 0) return std::nullopt;
  return read_file(file + ".minisig");
}

}  // namespace brindle::testing
