#pragma once
// A points server with test viewers and an engine folder holding its key.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "engine_process.h"
#include "support/points_client.h"
#include "support/server_process.h"
#include "support/test_certificate.h"

namespace vey::test {

inline const std::string kStreamerKey = std::string(48, 'k');

class PointsServerFixture {
 public:
  PointsServerFixture() {
    const auto certificate = overlay_server::testing::make_test_certificate("points.test");
    ca_ = certificate.cert_pem;
    std::ofstream(server_dir_.path() / "cert.pem") << certificate.cert_pem;
    std::ofstream(server_dir_.path() / "key.pem") << certificate.key_pem;
    int code = -1;
    points::testing::run_tool(
        {"add-streamer", "--data-dir", data(), "--streamer", "korrin", "--key", kStreamerKey}, &code);
    EXPECT_EQ(code, 0);
    points::testing::run_tool({"seed-test-data", "--data-dir", data(), "--streamer", "korrin"}, &code);
    EXPECT_EQ(code, 0);
    // The engine's folder: the key, and the certificate to trust.
    std::ofstream(engine_dir_.path() / "points-api.json")
        << json{{"keys", {{"korrin", kStreamerKey}}}, {"ca_file", (server_dir_.path() / "cert.pem").string()}}.dump();
  }

  std::string data() const { return (server_dir_.path() / "data").string(); }
  const std::filesystem::path& engine_dir() const { return engine_dir_.path(); }

  // Starts (or restarts) the server; `port` 0 keeps the last one (or any at first).
  void start(std::vector<std::string> extra = {}, unsigned short port = 0) {
    if (port == 0) port = port_;
    server_.reset();
    std::vector<std::string> args{"--data-dir", data(), "--listen", "127.0.0.1:" + std::to_string(port),
                                  "--cert", (server_dir_.path() / "cert.pem").string(),
                                  "--key", (server_dir_.path() / "key.pem").string()};
    args.insert(args.end(), extra.begin(), extra.end());
    server_ = std::make_unique<points::testing::ServerProcess>(args);
    port_ = server_->port();
  }
  void stop() { server_.reset(); }
  points::testing::ServerProcess& server() { return *server_; }
  unsigned short port() const { return port_; }
  std::string api_url() const { return "https://127.0.0.1:" + std::to_string(port_); }

  // An account as the server has it now, by exact user name.
  json account(const std::string& name) {
    points::testing::Client client("127.0.0.1", port_, ca_);
    const auto r = client.request("GET", "/v1/streamers/korrin/accounts?prefix=" + name, kStreamerKey);
    for (const json& a : r.body["accounts"]) {
      if (a["viewer_username"] == name) return a;
    }
    return json();
  }

 private:
  TempDir server_dir_;
  TempDir engine_dir_;
  std::string ca_;
  unsigned short port_ = 0;
  std::unique_ptr<points::testing::ServerProcess> server_;
};

// The reply data of one viewer_admin request.
inline json viewer(EngineProcess& engine, const std::string& tool, json data) {
  data["tool"] = tool;
  const json reply = engine.request("viewer_admin", data);
  EXPECT_EQ(reply["ok"], true) << reply.dump();
  return reply["data"];
}

}  // namespace vey::test
