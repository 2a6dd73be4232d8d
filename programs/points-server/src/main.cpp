// points-server: viewer accounts and their counters per streamer, with
// idempotent credits and merges (API.md).
#include <signal.h>
#include <unistd.h>

#include <boost/asio/ssl/context.hpp>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "api.h"
#include "keys.h"
#include "listener.h"
#include "numbers.h"
#include "sign_in.h"
#include "sqlite_storage.h"
#include "test_data.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kUsage =
    "usage:\n"
    "  points-server serve --data-dir DIR [--listen ADDRESS:PORT] [--cert PEM --key PEM] [--idle-seconds N]\n"
    "                      [--tiktok-client-key KEY --tiktok-secret-file FILE] [--tiktok-api URL]\n"
    "  points-server add-streamer --data-dir DIR --streamer NAME [--key KEY]\n"
    "  points-server seed-test-data --data-dir DIR --streamer NAME\n"
    "  points-server restore-backup --data-dir DIR --streamer NAME --backup-id ID\n"
    "Without --cert and --key the server speaks plain HTTP, and only on a loopback address.\n";

// Test-only: the process kills itself right after the first credit (or
// merge) commits, before answering, as a crash at the worst moment would.
constexpr const char* kCrashAfterCommit = "--test-crash-after-commit";
// Test-only: the answer of every credit (or merge) is held back for ten
// minutes after its commit, so a test can end the client while it waits.
constexpr const char* kHoldAfterCommit = "--test-hold-after-commit";

// Status 2 means the command line or a value in it was unusable; work that was tried and failed
// returns 1.
int usage() {
  std::cerr << kUsage;
  return 2;
}

// A value the server cannot use: one sentence that names it.
int refuse(const std::string& why) {
  std::cerr << "points-server: " << why << "\n";
  return 2;
}

// Creates the directory if needed and limits it to its owner on each run, even if it existed with
// wider permissions. This happens before the path is returned, so before the database in it is
// opened. main has already made sure that --data-dir is given.
fs::path database(const std::map<std::string, std::string>& args) {
  const fs::path dir = args.at("--data-dir");
  fs::create_directories(dir);
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace);
  return dir / "points.db";
}

// Checks the options before it opens the database, so a bad command line leaves no data directory
// behind. The listener holds plain pointers to tls and sign_in, so both are declared before it and
// outlive it.
int serve(const std::map<std::string, std::string>& args) {
  std::string listen = args.count("--listen") ? args.at("--listen") : "127.0.0.1:8787";
  // The last colon separates the port, since an IPv6 address has colons of its own: "[::1]:8787"
  // splits into "[::1]" and "8787".
  const auto colon = listen.rfind(':');
  if (colon == std::string::npos) return refuse("--listen must be ADDRESS:PORT, not " + listen);
  points::ListenerOptions options;
  options.address = listen.substr(0, colon);
  if (options.address.size() > 2 && options.address.front() == '[') {
    // "[::1]" has 5 characters, so the 3 from index 1 remain, "::1", the bare form that
    // make_address reads.
    options.address = options.address.substr(1, options.address.size() - 2);
  }
  if (args.count("--idle-seconds")) {
    const auto idle = points::parse_count(args.at("--idle-seconds"));
    if (!idle || *idle < 1 || *idle > 3600) return usage();
    options.idle_seconds = static_cast<int>(*idle);
  }
  // Port 0 is accepted and leaves the choice to the system; the port really bound is printed once
  // the listener is open.
  const auto port = points::parse_count(listen.substr(colon + 1));
  if (!port || *port > 65535) return refuse("--listen needs a port from 0 to 65535, not " + listen.substr(colon + 1));
  options.port = static_cast<unsigned short>(*port);

  std::optional<boost::asio::ssl::context> tls;
  if (args.count("--cert") || args.count("--key")) {
    // A certificate without its key, or the reverse, is refused rather than falling back to plain
    // HTTP.
    if (!args.count("--cert") || !args.count("--key")) return usage();
    tls.emplace(boost::asio::ssl::context::tls_server);
    // With these versions turned off, TLS 1.2 is the oldest a client can use.
    tls->set_options(boost::asio::ssl::context::default_workarounds | boost::asio::ssl::context::no_sslv2 |
                     boost::asio::ssl::context::no_sslv3 | boost::asio::ssl::context::no_tlsv1 |
                     boost::asio::ssl::context::no_tlsv1_1);
    boost::system::error_code ec;
    tls->use_certificate_chain_file(args.at("--cert"), ec);
    if (ec) return refuse("cannot load the certificate " + args.at("--cert") + ": " + ec.message());
    tls->use_private_key_file(args.at("--key"), boost::asio::ssl::context::pem, ec);
    if (ec) return refuse("cannot load the key " + args.at("--key") + ": " + ec.message());
    options.tls = &*tls;
  } else if (!points::is_loopback_address(options.address)) {
    std::cerr << "points-server: plain HTTP is only served on a loopback address; give --cert and --key\n";
    return 2;
  }

  // The client secret comes from a file, never the command line, which
  // every user of the machine can read.
  std::optional<points::SignInService> sign_in;
  if (args.count("--tiktok-client-key") || args.count("--tiktok-secret-file")) {
    // The client key and the secret file go together; one alone is a usage error, while leaving
    // out both starts the server with sign-in off.
    if (!args.count("--tiktok-client-key") || !args.count("--tiktok-secret-file")) return usage();
    const std::string upstream = args.count("--tiktok-api") ? args.at("--tiktok-api") : points::SignInOptions{}.upstream;
    if (!points::valid_upstream(upstream)) {
      std::cerr << "points-server: --tiktok-api must be an https address (http only on this computer)\n";
      return 2;
    }
    std::ifstream file(args.at("--tiktok-secret-file"));
    std::string secret;
    // Only the first line is read. The trimming below drops a carriage return and trailing spaces,
    // so a file with Windows line ends gives the same secret.
    std::getline(file, secret);
    while (!secret.empty() && (secret.back() == '\r' || secret.back() == ' ')) secret.pop_back();
    // A file with no bytes at all makes getline fail just as an unreadable one does, and gets this
    // message. A blank first line reads without failure and is caught by the next check.
    if (!file && secret.empty()) {
      std::cerr << "points-server: cannot read the TikTok client secret file\n";
      return 2;
    }
    if (secret.empty()) {
      std::cerr << "points-server: the TikTok client secret file is empty\n";
      return 2;
    }
    sign_in.emplace(points::SignInOptions{args.at("--tiktok-client-key"), secret, upstream},
                    points::make_curl_upstream(upstream));
    options.sign_in = &*sign_in;
  }

  points::SqliteStorage storage(database(args));
  // The sign-in service is built before the storage exists, so it is given the storage here,
  // before the listener takes its first connection.
  if (sign_in) sign_in->hand_out_keys(&storage);
  if (args.count(kCrashAfterCommit)) {
    const std::string kind = args.at(kCrashAfterCommit);
    storage.after_commit = [kind](const char* done) {
      // SIGKILL cannot be caught, so no destructor or exit handler runs, as in a real crash. The
      // hook fires only when the kind given on the command line equals the one just committed.
      if (kind == done) ::kill(::getpid(), SIGKILL);
    };
  }
  // Storage has a single after_commit hook, so if both test options are given this one replaces
  // the crash above.
  if (args.count(kHoldAfterCommit)) {
    const std::string kind = args.at(kHoldAfterCommit);
    storage.after_commit = [kind](const char* done) {
      if (kind == done) std::this_thread::sleep_for(std::chrono::minutes(10));
    };
  }
  points::Listener listener(storage, options);
  const unsigned short bound = listener.open();
  // Printed only after the socket is bound and listening, so a program that waits for this line
  // can connect at once. std::endl flushes it even when the output is a pipe.
  std::cout << "listening " << bound << std::endl;
  listener.run();
  return 0;
}

// The name and the key length are checked before the database is opened, so a refused call creates
// nothing. A key from new_key has 64 characters and passes the length test; the test matters for
// one given with --key.
int add_streamer(const std::map<std::string, std::string>& args) {
  if (!args.count("--streamer") || !points::valid_streamer(args.at("--streamer"))) return usage();
  const std::string key = args.count("--key") ? args.at("--key") : points::new_key();
  if (key.size() < 32) {
    std::cerr << "points-server: a key has at least 32 characters\n";
    return 2;
  }
  points::SqliteStorage storage(database(args));
  // Only the digest is handed to the storage, so a lost key cannot be read back, only replaced.
  if (!storage.set_key_hash(args.at("--streamer"), points::key_digest(key))) {
    std::cerr << "points-server: cannot store the key\n";
    return 1;
  }
  if (!args.count("--key")) std::cout << key << std::endl;  // shown once; only its digest is kept
  return 0;
}

int seed_test_data(const std::map<std::string, std::string>& args) {
  if (!args.count("--streamer") || !points::valid_streamer(args.at("--streamer"))) return usage();
  points::SqliteStorage storage(database(args));
  if (!storage.seed(args.at("--streamer"), points::test_accounts())) {
    std::cerr << "points-server: cannot store the test data\n";
    return 1;
  }
  return 0;
}

// Prints the restored result as JSON with status 0. On a refusal it prints the reason with status
// 1, and the lines in refusal.lost say what a restore would have thrown away.
int restore_backup(const std::map<std::string, std::string>& args) {
  if (!args.count("--streamer") || !args.count("--backup-id")) return usage();
  const auto id = points::parse_count(args.at("--backup-id"));
  if (!id) return usage();
  points::SqliteStorage storage(database(args));
  const auto restored = storage.restore_backup(args.at("--streamer"), *id);
  if (!restored) {
    // Three cases are told apart: a backup that is not found, then an empty list, which stands for
    // an unavailable database, and otherwise a list of what would be lost. The order matters,
    // since not found is tested before the list is looked at.
    const points::RestoreRefusal& refusal = restored.error();
    if (refusal.failure == points::Failure::NotFound) {
      std::cerr << "points-server: backup not found\n";
    } else if (refusal.lost.empty()) {
      std::cerr << "points-server: the database is unavailable; nothing was restored\n";
    } else {
      std::cerr << "points-server: nothing was restored, since restoring this backup would lose what happened "
                   "after it:\n";
      for (const std::string& line : refusal.lost) std::cerr << "  - " << line << "\n";
    }
    return 1;
  }
  std::cout << restored->dump(2) << std::endl;
  return 0;
}

}  // namespace

// Reads the command, then the options as name and value pairs into one map that every command
// shares. Each command looks up the names it knows; a name it does not know is stored and ignored.
int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string command = argv[1];
  std::map<std::string, std::string> args;
  for (int i = 2; i < argc; ++i) {
    // A word without leading dashes where a name is due, or a name with no value after it, ends in
    // the usage text. A flag therefore cannot stand alone.
    if (std::strncmp(argv[i], "--", 2) != 0 || i + 1 >= argc) return usage();
    // A repeated option keeps its last value.
    args[argv[i]] = argv[i + 1];
    ++i;
  }
  if (!args.count("--data-dir")) return usage();
  ::signal(SIGPIPE, SIG_IGN);
  // Setup failures such as a directory that cannot be created or a port already in use arrive as
  // exceptions, and become one line and status 1.
  try {
    if (command == "serve") return serve(args);
    if (command == "add-streamer") return add_streamer(args);
    if (command == "seed-test-data") return seed_test_data(args);
    if (command == "restore-backup") return restore_backup(args);
  } catch (const std::exception& e) {
    std::cerr << "points-server: " << e.what() << "\n";
    return 1;
  } catch (...) {
    std::cerr << "points-server: stopped by an unknown error\n";
    return 1;
  }
  // Reached only when the command matched none of the four above.
  return usage();
}
