// The engine starts the TikTok relay for a live, the way the studio installs
// it: "<server dir>/relay", or the Node.js fallback running
// "<server dir>/relay.cjs". Stand-in relays are small shell scripts that
// note their process id and arguments; the last test runs the real packed
// relay, with its upstream pointed at a closed loopback port.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "engine_process.h"
#include "proc_watch.h"
#include "test_feed_server.h"

namespace vey::test {
namespace {

namespace fs = std::filesystem;
using brindle::testing::eventually;
using brindle::testing::process_gone;


// A script that notes "<pid>\n<arg>\n…" in "<itself>.started" (written whole
// through a rename), then runs `tail`.
void write_script(const fs::path& path, const std::string& tail) {
  std::ofstream(path) << "#!/bin/sh\n"
                      << "{ echo $$; for a in \"$@\"; do echo \"$a\"; done; } > \"$0.started.part\"\n"
                      << "mv \"$0.started.part\" \"$0.started\"\n"
                      << tail << "\n";
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

struct Started {
  pid_t pid = -1;
  std::vector<std::string> args;
};

std::optional<Started> started(const fs::path& script, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const fs::path note = script.string() + ".started";
  if (!eventually([&] { return fs::exists(note); }, limit)) return std::nullopt;
  std::istringstream lines(brindle::testing::read_file(note));
  Started out;
  std::string line;
  if (!std::getline(lines, line)) return std::nullopt;
  out.pid = std::stoi(line);
  while (std::getline(lines, line)) out.args.push_back(line);
  return out;
}

std::vector<std::string> relay_args(const std::string& url) { return {"--username", "creator", "--listen", url}; }

json tiktok_of(EngineProcess& engine) { return engine.request("snapshot")["data"]["states"]["tiktok"]; }

bool tiktok_becomes(EngineProcess& engine, const std::string& status, const std::string& text) {
  return engine
      .wait_for_snapshot([&](const json& s) {
        return s["states"]["tiktok"]["status"] == status && s["states"]["tiktok"]["text"] == text;
      })
      .has_value();
}

class EngineRelay : public ::testing::Test {
 protected:
  TempDir config_;
  TempDir server_dir_;
  fs::path relay_ = server_dir_.path() / "relay";
  fs::path script_ = server_dir_.path() / "relay.cjs";
  fs::path node_ = server_dir_.path() / "fake-node";

  void SetUp() override {
    std::ofstream(script_) << "// the bundled relay\n";
    write_script(node_, "exec sleep 600");
  }
  std::vector<std::string> engine_args() { return {"--server-dir", server_dir_.path().string()}; }
};

TEST_F(EngineRelay, StartsThePackedRelayForTheDefaultAddressAndStopsItWithTheLive) {
  write_script(relay_, "exec sleep 600");
  EngineProcess engine(config_.path(), engine_args());
  ASSERT_EQ(engine.request("set_settings", {{"node_bin", node_.string()}})["ok"], true);
  ASSERT_EQ(engine.request("connect", {{"username", "creator"}})["ok"], true);
  const auto relay = started(relay_);
  ASSERT_TRUE(relay);
  EXPECT_EQ(relay->args, relay_args("ws://127.0.0.1:8080"));
  EXPECT_FALSE(fs::exists(node_.string() + ".started")) << "Node.js is only the fallback";
  EXPECT_EQ(tiktok_of(engine)["status"], "connecting");
  EXPECT_TRUE(logged(engine, "Relais TikTok lancé sur ws://127.0.0.1:8080."));

  ASSERT_EQ(engine.request("disconnect")["ok"], true);
  EXPECT_TRUE(eventually([&] { return process_gone(relay->pid); }));
  EXPECT_EQ(engine.request("snapshot")["data"]["states"]["websocket"]["status"], "idle");
}

TEST_F(EngineRelay, StartNodeStartsItForAnotherAddressAndOnlyThen) {
  write_script(relay_, "exec sleep 600");
  TestFeedServer feed;
  EngineProcess engine(config_.path(), engine_args());
  // Another address without "start_node": the engine reads a relay it did
  // not start, and learns the live's state from its frames.
  ASSERT_EQ(engine.request("connect", {{"username", "creator"}, {"ws_url", local_url(feed.port())}})["ok"], true);
  ASSERT_TRUE(feed.wait_for_clients(1));
  EXPECT_FALSE(fs::exists(relay_.string() + ".started"));
  feed.send(R"({"status":"connected","type":"live"})");
  EXPECT_TRUE(tiktok_becomes(engine, "connected", "Live connecté : statistiques en cours d’enregistrement."));
  EXPECT_TRUE(engine.wait_for_snapshot([](const json& s) { return s["session_active"] == true; }));
  feed.send(R"({"status":"offline","type":"live"})");
  EXPECT_TRUE(tiktok_becomes(engine, "error", "Aucun live en cours sur @creator."));
  EXPECT_TRUE(logged(engine, "Connexion au live de @creator impossible : Aucun live en cours sur @creator."));
  EXPECT_TRUE(engine.wait_for_snapshot([](const json& s) { return s["session_active"] == false; }));

  // With "start_node" the relay is started for that address too.
  const std::uint16_t port = free_loopback_port();
  ASSERT_EQ(engine.request("connect", {{"username", "creator"}, {"ws_url", local_url(port)}, {"start_node", true}})["ok"],
            true);
  const auto relay = started(relay_);
  ASSERT_TRUE(relay);
  EXPECT_EQ(relay->args, relay_args(local_url(port)));
  EXPECT_EQ(engine.request("shutdown")["ok"], true);
  EXPECT_TRUE(eventually([&] { return process_gone(relay->pid); }));
}

TEST_F(EngineRelay, TheLivesStatesFromTheRelayReachTheTikTokService) {
  TestFeedServer feed;
  EngineProcess engine(config_.path(), engine_args());
  struct Case {
    const char* status;
    const char* state;
    std::string text;
  };
  const Case cases[] = {
      {"reconnecting", "connecting", "Connexion au live perdue, nouvelle tentative…"},
      {"connected", "connected", "Live connecté : statistiques en cours d’enregistrement."},
      {"not_found", "error", "Compte TikTok @creator introuvable."},
      {"private", "error", "Le live de @creator est privé : il ne peut pas être suivi."},
      {"ended", "idle", "Live terminé"},
  };
  int clients = 0;
  for (const auto& c : cases) {
    ASSERT_EQ(engine.request("connect", {{"username", "creator"}, {"ws_url", local_url(feed.port())}})["ok"], true);
    ASSERT_TRUE(feed.wait_for_clients(++clients));
    feed.send(std::string(R"({"status":")") + c.status + R"(","type":"live"})");
    EXPECT_TRUE(tiktok_becomes(engine, c.state, c.text)) << c.status;
  }
  // Unknown states and a malformed frame change nothing.
  feed.send(R"({"status":"paused","type":"live"})");
  feed.send(R"({"type":"live"})");
  EXPECT_EQ(engine.request("snapshot")["ok"], true);
}

TEST_F(EngineRelay, UsesNodeOnlyWithoutThePackedRelay) {
  EngineProcess engine(config_.path(), engine_args());
  ASSERT_EQ(engine.request("set_settings", {{"node_bin", node_.string()}})["ok"], true);
  ASSERT_EQ(engine.request("connect", {{"username", "creator"}})["ok"], true);
  const auto node = started(node_);
  ASSERT_TRUE(node);
  std::vector<std::string> expected{script_.string()};
  for (auto& a : relay_args("ws://127.0.0.1:8080")) expected.push_back(a);
  EXPECT_EQ(node->args, expected);
  engine.request("disconnect");
  EXPECT_TRUE(eventually([&] { return process_gone(node->pid); }));

  // A Node.js command that cannot be found: the live fails visibly, the engine goes on.
  ASSERT_EQ(engine.request("set_settings", {{"node_bin", "no-such-node-for-brindle"}})["ok"], true);
  ASSERT_EQ(engine.request("connect", {{"username", "creator"}})["ok"], true);
  const std::string missing =
      "Relais TikTok introuvable : réinstalle le studio, ou indique une commande Node.js 20 ou plus récente.";
  EXPECT_TRUE(tiktok_becomes(engine, "error", missing));
  EXPECT_TRUE(logged(engine, "Connexion au live de @creator impossible : " + missing));
  EXPECT_EQ(engine.request("snapshot")["data"]["session_active"], false);
}

TEST_F(EngineRelay, DiesWithTheEngine) {
  write_script(relay_, "exec sleep 600");
  EngineProcess engine(config_.path(), engine_args());
  ASSERT_EQ(engine.request("connect", {{"username", "creator"}})["ok"], true);
  const auto relay = started(relay_);
  ASSERT_TRUE(relay);
  ASSERT_FALSE(process_gone(relay->pid));
  engine.kill();  // no "shutdown": the engine just dies
  EXPECT_TRUE(eventually([&] { return process_gone(relay->pid); }));
}

TEST_F(EngineRelay, ARelayThatEndsShowsWhyAndTheEngineStaysUp) {
  const std::uint16_t port = free_loopback_port();
  struct Case {
    int status;
    std::string text;
  };
  const Case cases[] = {
      {3, "Le port de " + local_url(port) +
              " est déjà utilisé : ferme le programme qui l’occupe ou change l’adresse WebSocket."},
      {1, "Le relais TikTok s’est arrêté de façon inattendue (code 1)."},
  };
  EngineProcess engine(config_.path(), engine_args());
  for (const auto& c : cases) {
    write_script(relay_, "exit " + std::to_string(c.status));
    const std::size_t from = engine.message_count();
    ASSERT_EQ(
        engine.request("connect", {{"username", "creator"}, {"ws_url", local_url(port)}, {"start_node", true}})["ok"],
        true);
    EXPECT_TRUE(tiktok_becomes(engine, "error", c.text)) << c.status;
    EXPECT_TRUE(logged(engine, "Connexion au live de @creator impossible : " + c.text, from));
    EXPECT_EQ(engine.request("snapshot")["data"]["states"]["websocket"]["status"], "error");
  }
  EXPECT_TRUE(engine.running());
}

// What the relay says on its standard error lands in the journal, cleaned
// of control characters; its standard output stays unread.
TEST_F(EngineRelay, WhatTheRelaySaysReachesTheJournal) {
  write_script(relay_, "echo 'relay: join failed (retry): socket hang up' >&2\n"
                       "printf 'bad\\001line\\n' >&2\n"
                       "exec sleep 600");
  EngineProcess engine(config_.path(), engine_args());
  ASSERT_EQ(engine.request("connect", {{"username", "creator"}})["ok"], true);
  EXPECT_TRUE(logged(engine, "Relais TikTok : join failed (retry): socket hang up"));
  EXPECT_TRUE(logged(engine, "Relais TikTok : bad line"));
  EXPECT_TRUE(engine.running());
}

// The automatic connection of a signed-in account looks for its live at
// once, finds it off, looks again later without an error, joins it when it
// is on, and pauses once the streamer stops the live.
TEST_F(EngineRelay, TheWatchLooksForTheAccountsLiveUntilItIsOn) {
  TestFeedServer feed;
  std::ofstream(config_.path() / "settings.json") << json{{"ws_url", local_url(feed.port())}}.dump();
  std::ofstream(config_.path() / "auth.json")
      << json{{"status", "connected"}, {"account", {{"username", "creator"}, {"display_name", "Creator"}}}}.dump();
  // The account's tokens, good for a long while, in the owner-only file.
  const fs::path tokens = config_.path() / "tiktok-tokens.json";
  std::ofstream(tokens) << json{{"access_token", "access"},        {"refresh_token", "refresh"},
                                {"access_expires_at", 4'000'000'000}, {"refresh_expires_at", 4'000'000'000},
                                {"access_lifetime", 86'400},         {"open_id", "creator-id"}}
                               .dump();
  fs::permissions(tokens, fs::perms::owner_read | fs::perms::owner_write);
  unsetenv("DBUS_SESSION_BUS_ADDRESS");  // no keyring: the file is where the tokens are
  EngineProcess engine(config_.path(), engine_args());
  EXPECT_EQ(engine.request("snapshot")["data"]["auto_connect"]["status"], "watching");

  ASSERT_TRUE(feed.wait_for_clients(1));  // the first look, at once
  EXPECT_TRUE(logged(engine, "Surveillance automatique : recherche du live de @creator toutes les 10 secondes."));
  feed.send(R"({"status":"offline","type":"live"})");
  EXPECT_TRUE(tiktok_becomes(engine, "idle", "Aucun live en cours sur @creator."));
  for (const json& entry : engine.request("snapshot")["data"]["logs"]) {
    EXPECT_EQ(entry["text"].get<std::string>().find("impossible"), std::string::npos) << entry["text"];
  }

  ASSERT_TRUE(feed.wait_for_clients(2));  // the next look
  feed.send(R"({"status":"connected","type":"live"})");
  EXPECT_TRUE(tiktok_becomes(engine, "connected", "Live connecté : statistiques en cours d’enregistrement."));
  EXPECT_EQ(engine.request("snapshot")["data"]["auto_connect"]["status"], "live");

  ASSERT_EQ(engine.request("disconnect")["ok"], true);
  const json paused = engine.request("snapshot")["data"]["auto_connect"];
  EXPECT_EQ(paused["status"], "paused");
  EXPECT_EQ(paused["paused"], true);
}

#ifdef VEY_RELAY_DIR
// The real packed relay, its upstream on a closed loopback port: it starts,
// serves the engine, and tells it the live cannot be joined yet.
TEST(EngineRelayPacked, ServesTheEngineAndSaysWhereTheLiveIs) {
  ::setenv("VEY_RELAY_SIGN_URL", "http://127.0.0.1:9", 1);
  ::setenv("VEY_RELAY_TIKTOK_WEB", "127.0.0.1:9", 1);
  ::setenv("VEY_RELAY_TIKTOK_WEBCAST", "127.0.0.1:9", 1);
  TempDir config;
  EngineProcess engine(config.path(), {"--server-dir", VEY_RELAY_DIR});
  const std::uint16_t port = free_loopback_port();
  ASSERT_EQ(
      engine.request("connect", {{"username", "creator"}, {"ws_url", local_url(port)}, {"start_node", true}})["ok"],
      true);
  // The relay's first join fails only after the client's own retries (6–7 s
  // on a quiet machine), so a loaded one gets a minute.
  EXPECT_TRUE(engine
                  .wait_for_snapshot(
                      [](const json& s) {
                        return s["states"]["websocket"]["text"] == "Relais TikTok connecté" &&
                               s["states"]["tiktok"]["text"] == "Connexion au live perdue, nouvelle tentative…";
                      },
                      0, std::chrono::seconds(60))
                  .has_value());

  // A port already taken: the real relay exits with the status that says so.
  int taken = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(taken, 1), 0);
  socklen_t size = sizeof address;
  ::getsockname(taken, reinterpret_cast<sockaddr*>(&address), &size);
  const std::uint16_t taken_port = ntohs(address.sin_port);
  ASSERT_EQ(engine
                .request("connect",
                         {{"username", "creator"}, {"ws_url", local_url(taken_port)}, {"start_node", true}})["ok"],
            true);
  EXPECT_TRUE(tiktok_becomes(engine, "error",
                             "Le port de " + local_url(taken_port) +
                                 " est déjà utilisé : ferme le programme qui l’occupe ou change l’adresse WebSocket."));
  ::close(taken);
}

// A relay that still runs but no longer answers (here: stopped) is noticed
// by the engine's pings and started again; the live goes on.
TEST(EngineRelayPacked, ARelayThatStopsAnsweringIsStartedAgain) {
  ::setenv("VEY_RELAY_SIGN_URL", "http://127.0.0.1:9", 1);
  ::setenv("VEY_RELAY_TIKTOK_WEB", "127.0.0.1:9", 1);
  ::setenv("VEY_RELAY_TIKTOK_WEBCAST", "127.0.0.1:9", 1);
  TempDir config;
  TempDir server_dir;
  const fs::path relay = server_dir.path() / "relay";
  write_script(relay, std::string("exec ") + VEY_RELAY_DIR + "/relay \"$@\"");
  EngineProcess engine(config.path(), {"--server-dir", server_dir.path().string()});
  const std::uint16_t port = free_loopback_port();
  ASSERT_EQ(
      engine.request("connect", {{"username", "creator"}, {"ws_url", local_url(port)}, {"start_node", true}})["ok"],
      true);
  const auto first = started(relay);
  ASSERT_TRUE(first);
  ASSERT_TRUE(engine
                  .wait_for_snapshot(
                      [](const json& s) { return s["states"]["websocket"]["text"] == "Relais TikTok connecté"; })
                  .has_value());

  fs::remove(relay.string() + ".started");
  const std::size_t from = engine.message_count();
  ASSERT_EQ(::kill(first->pid, SIGSTOP), 0);
  const auto restarted = engine.wait_for(
      [](const json& m) {
        for (const json& e : m.value("kind", "") == "logs" ? m["entries"] : json::array()) {
          if (e["text"] == "Le relais TikTok ne répond plus : il est relancé.") return true;
        }
        return false;
      },
      from, std::chrono::seconds(120));
  ASSERT_TRUE(restarted);
  const std::size_t after_restart = engine.message_count();
  const auto second = started(relay, std::chrono::seconds(60));
  ASSERT_TRUE(second);
  EXPECT_NE(second->pid, first->pid);
  EXPECT_TRUE(eventually([&] { return process_gone(first->pid); }));
  EXPECT_TRUE(engine
                  .wait_for_snapshot(
                      [](const json& s) { return s["states"]["websocket"]["text"] == "Relais TikTok connecté"; },
                      after_restart)
                  .has_value());
  EXPECT_EQ(engine.request("disconnect")["ok"], true);
  EXPECT_TRUE(eventually([&] { return process_gone(second->pid); }));
}
#endif

}  // namespace
}  // namespace vey::test
