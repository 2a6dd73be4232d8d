#pragma once
// One overlay server on loopback for a test: a fresh folder with a tiny
// pages tree, a certificate made for the occasion, an empty data folder and
// an admin socket.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "server_process.h"
#include "test_clients.h"

namespace overlay_server::testing {

inline constexpr const char* kSecretText = "SECRET-OUTSIDE-THE-PAGES";

// A valid token of the right form, different for each `seed`.
std::string token_for(char seed);

class TestServer {
 public:
  struct Settings {
    std::vector<std::string> extra_args;
    // Reuse an existing folder (a restart keeps the data).
    std::filesystem::path root;
    // A fixed port (0: any free one), so that a restart keeps the address.
    std::uint16_t port = 0;
  };

  TestServer() : TestServer(Settings{}) {}
  explicit TestServer(Settings settings);
  ~TestServer();

  bool started() const { return endpoint_.port != 0; }
  const Endpoint& endpoint() const { return endpoint_; }
  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path admin_socket() const { return root_ / "admin.sock"; }
  std::filesystem::path data_dir() const { return root_ / "data"; }
  std::optional<int> stop() { return process_->stop(std::chrono::seconds(10)); }
  void keep_root() { keep_root_ = true; }
  pid_t pid() const { return process_->pid(); }

  HttpReply get(const std::string& target, std::vector<std::pair<std::string, std::string>> headers = {}) const {
    return https_get(endpoint_, target, std::move(headers));
  }
  HttpReply admin(const std::string& method, const std::string& target, const nlohmann::json& body) const;

  // Admin helpers that fail the calling test when the server refuses.
  void issue(const std::string& streamer, const std::string& overlay, const std::string& token) const;
  void revoke(const std::string& streamer, const std::string& overlay, const std::string& token) const;
  std::string set_config(const std::string& streamer, const std::string& overlay, const nlohmann::json& body) const;
  std::string push_follow(const std::string& streamer, const std::string& viewer_username) const;

  // A fresh publish key of `streamer`, from the admin socket.
  std::string publish_key(const std::string& streamer) const;
  // One request to the publish interface with `key` as its bearer key
  // (none when empty).
  HttpReply publish(const std::string& method, const std::string& target, const std::string& key,
                    const std::string& body = {}, const std::string& content_type = "application/json") const;

  static std::string credentials(const std::string& streamer, const std::string& token) {
    return "streamer=" + streamer + "&token=" + token;
  }

 private:
  std::filesystem::path root_;
  bool keep_root_ = false;
  Endpoint endpoint_;
  std::unique_ptr<ServerProcess> process_;
};

// One overlay server for all the tests of a suite, started before its first
// test and stopped after its last; each suite (the argument, its own class)
// has a server of its own.
template <class Suite>
class SharedServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new TestServer(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(server_->started()); }
  static const TestServer& server() { return *server_; }

 private:
  inline static TestServer* server_ = nullptr;
};

}  // namespace overlay_server::testing
