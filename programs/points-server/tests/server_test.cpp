// The real points-server binary on loopback over TLS: keys keep streamers
// apart, and a credit or merge whose reply was lost to a crash is applied
// exactly once when it is sent again.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "refused_start.h"
#include "support/points_client.h"
#include "support/server_process.h"
#include "support/test_certificate.h"

namespace points::testing {
namespace {

namespace fs = std::filesystem;

// Two different fixed keys, so a test can present one streamer's key on the other's path.
const std::string kKey = std::string(40, 'k') + "-korrin";
const std::string kOtherKey = std::string(40, 'o') + "-other";

// Gives each test its own data folder, holding two streamers with the same seeded viewers, and a
// certificate for the server. SetUp fills the store with the command-line tool before any server
// runs; a test then calls start(), and only after that client() and find(), which need a listening
// port.
class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name together keep tests running side by side out of each other's
    // folder. Process ids come round again, so a leftover folder is cleared before use.
    dir_ = fs::temp_directory_path() / ("points-server-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // The same certificate is given to the server and, through ca_, to the client as the authority
    // it trusts.
    const auto certificate = overlay_server::testing::make_test_certificate("points.test");
    ca_ = certificate.cert_pem;
    std::ofstream(dir_ / "cert.pem") << certificate.cert_pem;
    std::ofstream(dir_ / "key.pem") << certificate.key_pem;
    const std::string data = (dir_ / "data").string();
    // Starts at a value that is not success, so the first check cannot pass unless run_tool stores
    // an exit status.
    int code = -1;
    run_tool({"add-streamer", "--data-dir", data, "--streamer", "korrin", "--key", kKey}, &code);
    ASSERT_EQ(code, 0);
    run_tool({"add-streamer", "--data-dir", data, "--streamer", "other", "--key", kOtherKey}, &code);
    ASSERT_EQ(code, 0);
    // Both streamers get viewers of the same names, so a mix-up between them shows in ids and
    // balances rather than as a missing name.
    run_tool({"seed-test-data", "--data-dir", data, "--streamer", "korrin"}, &code);
    ASSERT_EQ(code, 0);
    run_tool({"seed-test-data", "--data-dir", data, "--streamer", "other"}, &code);
    ASSERT_EQ(code, 0);
  }
  // The server goes first, because its data folder is deleted next.
  void TearDown() override {
    server_.reset();
    fs::remove_all(dir_);
  }

  // Runs a server over the data folder, which outlives it: a second call in the same test sees
  // everything the first server committed. Port 0 lets the system pick a free port, so clients
  // made before a restart must be replaced. The extra arguments go last.
  void start(std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"--data-dir", (dir_ / "data").string(), "--listen", "127.0.0.1:0",
                                  "--cert",     (dir_ / "cert.pem").string(), "--key", (dir_ / "key.pem").string()};
    args.insert(args.end(), extra.begin(), extra.end());
    // Without this the new server would be started before the assignment destroys the old one, and
    // two processes would briefly share one data folder.
    server_.reset();
    server_ = std::make_unique<ServerProcess>(args);
  }
  // Reads the port at the moment of the call, so start() must have run; each call makes a separate
  // client.
  std::unique_ptr<Client> client() { return std::make_unique<Client>("127.0.0.1", server_->port(), ca_); }

  // Searches by prefix, then picks the exact name, since "lina_dessine" also matches
  // "lina_dessine_2". The name goes into the URL as it is, so it must need no escaping. If nothing
  // matches, the test is marked failed but goes on with a null value.
  json find(Client& c, const std::string& streamer, const std::string& key, const std::string& name) {
    const Response r = c.request("GET", "/v1/streamers/" + streamer + "/accounts?prefix=" + name, key);
    EXPECT_EQ(r.status, 200);
    for (const json& a : r.body["accounts"]) {
      if (a["viewer_username"] == name) return a;
    }
    ADD_FAILURE() << name;
    return {};
  }

  fs::path dir_;
  std::string ca_;
  // Null until start() is called.
  std::unique_ptr<ServerProcess> server_;
};

// Tries the ways past the key check and expects one answer for them all: an unknown streamer gets
// the same 401 and error as a wrong key. The other streamer's valid key on its own path gets 404
// instead, because the key is accepted but the account is not among that streamer's viewers.
TEST_F(ServerTest, OneStreamersKeyCannotReachAnotherStreamersViewers) {
  start();
  auto c = client();
  const json lina = find(*c, "korrin", kKey, "lina_dessine");
  const std::string account = "/v1/streamers/korrin/accounts/" + lina["id"].get<std::string>();
  struct Case {
    const char* what;
    std::string method, target, key;
    std::optional<json> body;
  };
  const Case cases[] = {
      {"search with the other key", "GET", "/v1/streamers/korrin/accounts?prefix=", kOtherKey, std::nullopt},
      {"read with the other key", "GET", account, kOtherKey, std::nullopt},
      {"credit with the other key", "POST", "/v1/streamers/korrin/credits", kOtherKey,
       json{{"operation_id", "op-foreign-0001"}, {"account_id", lina["id"]}, {"amount", "50"}}},
      {"no key", "GET", account, "", std::nullopt},
      {"a wrong key", "GET", account, kKey + "x", std::nullopt},
      {"an unknown streamer", "GET", "/v1/streamers/nobody/accounts?prefix=", kKey, std::nullopt},
  };
  for (const Case& k : cases) {
    const Response r = c->request(k.method, k.target, k.key, k.body);
    EXPECT_EQ(r.status, 401) << k.what;
    EXPECT_EQ(r.body["error"], "unauthorized") << k.what;
  }
  // The other streamer's own key, on its own path, cannot name korrin's account either.
  const Response foreign = c->request("GET", "/v1/streamers/other/accounts/" + lina["id"].get<std::string>(), kOtherKey);
  EXPECT_EQ(foreign.status, 404);
  // Still the seeded 120; had the refused credit of 50 gone through, this would be 170.
  EXPECT_EQ(find(*c, "korrin", kKey, "lina_dessine")["counters"]["points_balance"], "120");
}

// Separates three kinds of refusal: 400 for an amount that is malformed or out of range, 404 for
// an account of another streamer, 409 for a valid request that the current state cannot take.
TEST_F(ServerTest, BadCreditsAreRefusedAndChangeNothing) {
  start();
  auto c = client();
  const json lina = find(*c, "korrin", kKey, "lina_dessine");
  const json other_lina = find(*c, "other", kOtherKey, "lina_dessine");
  struct Case {
    // Kept as JSON rather than text, so that a case can send the number 50, which is refused:
    // amounts travel as strings.
    json amount;
    std::string account_id;
    int status;
  };
  const std::string id = lina["id"];
  // The two huge amounts fail at different steps. 9223372036854775808 does not fit in 64 bits and
  // is malformed; 9223372036854775807 is a valid amount, but added to the balance of 120 it would
  // overflow.
  const Case cases[] = {
      {"0", id, 400},     {"-5", id, 400},  {"1.5", id, 400}, {" 50", id, 400}, {"9223372036854775808", id, 400},
      {50, id, 400},      {"abc", id, 400}, {"50", other_lina["id"], 404},  // another streamer's viewer
      {"9223372036854775807", id, 409},                                      // the balance would overflow
  };
  // Numbers the operation ids, so that no case is refused merely for reusing the id of an earlier
  // one.
  int n = 0;
  for (const Case& k : cases) {
    const Response r = c->request(
        "POST", "/v1/streamers/korrin/credits", kKey,
        json{{"operation_id", "op-bad-" + std::to_string(n++) + "-xyz"}, {"account_id", k.account_id}, {"amount", k.amount}});
    EXPECT_EQ(r.status, k.status) << k.amount.dump() << " " << r.body.dump();
    EXPECT_TRUE(r.body["message"].is_string());
  }
  const Response self = c->request("POST", "/v1/streamers/korrin/merge-previews", kKey,
                                   json{{"first_id", id}, {"second_id", id}});
  EXPECT_EQ(self.status, 409);
  EXPECT_EQ(self.body["error"], "same_account");
  // Both accounts of this name are read: the refused credits named one streamer's path and, in one
  // case, the other streamer's account.
  EXPECT_EQ(find(*c, "korrin", kKey, "lina_dessine")["counters"]["points_balance"], "120");
  EXPECT_EQ(find(*c, "other", kOtherKey, "lina_dessine")["counters"]["points_balance"], "120");
}

// Follows a client that cannot know whether its credit went through. The first server commits and
// dies without replying, the second opens the same store, and sending the identical body again
// must report the first result instead of paying twice.
TEST_F(ServerTest, CreditWhoseReplyIsLostToACrashIsAppliedOnce) {
  start({"--test-crash-after-commit", "credit"});
  auto c = client();
  const json lina = find(*c, "korrin", kKey, "lina_dessine");
  const json body{{"operation_id", "op-crash-credit-1"}, {"account_id", lina["id"]}, {"amount", "50"}};
  // The connection ends without a reply, which the client reports as an exception.
  EXPECT_THROW(c->request("POST", "/v1/streamers/korrin/credits", kKey, body), std::runtime_error);
  // The first server must be gone before another is started on its data.
  ASSERT_TRUE(server_->wait_exit(std::chrono::seconds(60)));

  // Started without the crash option this time, and on a newly chosen port, hence the new client.
  start();
  c = client();
  const Response again = c->request("POST", "/v1/streamers/korrin/credits", kKey, body);
  ASSERT_EQ(again.status, 200);
  // The duplicate flag shows that the credit was stored before the crash. The balance is 120 + 50
  // = 170; applying the retry as well would give 220.
  EXPECT_EQ(again.body["duplicate"], true);
  EXPECT_EQ(again.body["points_balance"], "170");
  EXPECT_EQ(find(*c, "korrin", kKey, "lina_dessine")["counters"]["points_balance"], "170");
  // Cancelling comes too late for a credit already applied: the answer states what happened to it
  // and does not take the points back.
  const Response cancel = c->request("POST", "/v1/streamers/korrin/credits/op-crash-credit-1/cancel", kKey, json::object());
  EXPECT_EQ(cancel.body["status"], "applied");
}

// The same crash and retry for a merge, then a look at the backup taken by it. The merged balance
// is 120 + 30 = 150.
TEST_F(ServerTest, MergeWhoseReplyIsLostToACrashIsAppliedOnceAndItsBackupIsKept) {
  start({"--test-crash-after-commit", "merge"});
  auto c = client();
  const json a = find(*c, "korrin", kKey, "lina_dessine"), b = find(*c, "korrin", kKey, "lina_dessine_2");
  // Carries the versions read before the merge. The retry sends them unchanged and must be
  // answered as a duplicate, not refused as stale, so a known operation id has to win over the
  // version check.
  const json body{{"operation_id", "op-crash-merge-1"}, {"first_id", a["id"]},  {"second_id", b["id"]},
                  {"first_version", a["version"]},      {"second_version", b["version"]},
                  {"preserve_id", a["id"]},            {"final_username", "lina_dessine"}};
  EXPECT_THROW(c->request("POST", "/v1/streamers/korrin/merges", kKey, body), std::runtime_error);
  ASSERT_TRUE(server_->wait_exit(std::chrono::seconds(60)));

  start();
  c = client();
  const Response again = c->request("POST", "/v1/streamers/korrin/merges", kKey, body);
  ASSERT_EQ(again.status, 200) << again.body.dump();
  EXPECT_EQ(again.body["duplicate"], true);
  EXPECT_EQ(again.body["totals"]["points_balance"], "150");
  EXPECT_EQ(find(*c, "korrin", kKey, "lina_dessine")["counters"]["points_balance"], "150");
  // Other choices under the same id are refused.
  json changed = body;
  changed["preserve_id"] = b["id"];
  EXPECT_EQ(c->request("POST", "/v1/streamers/korrin/merges", kKey, changed).status, 409);

  const Response backup = c->request("GET", "/v1/streamers/korrin/backups/" + again.body["backup_id"].get<std::string>(), kKey);
  ASSERT_EQ(backup.status, 200);
  // Compares the whole accounts with what the search returned before the merge, in the request's
  // order: first_id, then second_id. A field the backup dropped or altered would fail here.
  EXPECT_EQ(backup.body["accounts"][0], a);
  EXPECT_EQ(backup.body["accounts"][1], b);
  EXPECT_EQ(c->request("GET", "/v1/streamers/other/backups/" + again.body["backup_id"].get<std::string>(), kOtherKey).status,
            404);
}

// Two threads send 500 credits of 7 each to a viewer who starts at 0, so the balance must end at
// 7000. Every tenth credit is sent twice, 100 repeats in all; counting those too would give 7700,
// and a lost update would give less.
TEST_F(ServerTest, ThousandCreditsFromTwoSidesKeepTheBalanceExact) {
  start();
  const std::string id = find(*client(), "korrin", kKey, "max_du_76")["id"];
  // Counted atomically because both threads add to it; the check waits until they have been
  // joined.
  std::atomic<int> failures{0};
  std::vector<std::thread> sides;
  for (int side = 0; side < 2; ++side) {
    // The side number is captured by value because the loop goes on changing it. The other
    // captures are references, valid because the threads are joined before the test returns.
    sides.emplace_back([&, side] {
      // Each thread has its own client, so the two sides reach the server over separate
      // connections.
      Client c("127.0.0.1", server_->port(), ca_);
      for (int i = 0; i < 500; ++i) {
        // The side is part of the id; without it both threads would use the same ids and half the
        // credits would count as duplicates.
        const json body{{"operation_id", "op-" + std::to_string(side) + "-" + std::to_string(i) + "-load"},
                        {"account_id", id},
                        {"amount", "7"}};
        const Response r = c.request("POST", "/v1/streamers/korrin/credits", kKey, body);
        if (r.status != 200) ++failures;
        if (i % 10 == 0 && c.request("POST", "/v1/streamers/korrin/credits", kKey, body).body["duplicate"] != true) {
          ++failures;
        }
      }
    });
  }
  for (auto& s : sides) s.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(find(*client(), "korrin", kKey, "max_du_76")["counters"]["points_balance"], std::to_string(1000 * 7));
}

// A peer that connects and then says nothing, or stops in the middle of a
// request, must not keep its connection (and its thread) for ever.
TEST_F(ServerTest, SilentPeersAreDisconnected) {
  start({"--idle-seconds", "1"});
  // The first round sends nothing at all, the second sends three bytes and stops.
  for (const std::string sent : {std::string(), std::string("\x16\x03\x01")}) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(server_->port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    if (!sent.empty()) ASSERT_EQ(::write(fd, sent.data(), sent.size()), static_cast<ssize_t>(sent.size()));
    // A closed connection also makes the socket readable, so this wait ends when the server hangs
    // up.
    pollfd p{fd, POLLIN, 0};
    // Generous: the server's limit is one second.
    ASSERT_EQ(::poll(&p, 1, 60'000), 1) << "still open after a minute";
    char byte;
    // Zero is an orderly close and -1 a reset; either shows that the server let go. A byte of data
    // would fail the check.
    EXPECT_LE(::read(fd, &byte, 1), 0);
    ::close(fd);
  }
  // The server itself goes on.
  EXPECT_EQ(client()->request("GET", "/v1/health", "").status, 200);
}

// One host that opens socket after socket and says nothing takes at most
// its own share of the places: a client from another address is served.
TEST_F(ServerTest, OneAddressHoldingManyIdleSocketsLeavesRoomForOthers) {
  start();
  std::vector<int> held;
  for (int i = 0; i < 300; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    held.push_back(fd);
    // The port stays zero, so the system picks one; only the source address is fixed.
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(0x7F000002);  // 127.0.0.2: another host on the loopback network
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from), 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(server_->port());
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The system completes a connect from the listen queue, so success here does not prove that
    // the server has taken up the socket.
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  }
  // Each round makes a new client and so needs a new place, while the 300 idle sockets are still
  // open.
  for (int i = 0; i < 5; ++i) {
    Response r;
    ASSERT_NO_THROW(r = client()->request("GET", "/v1/streamers/korrin/accounts?prefix=lina", kKey)) << i;
    EXPECT_EQ(r.status, 200);
  }
  // Closed only now: releasing them earlier would free the places the test needs occupied.
  for (int fd : held) ::close(fd);
}

// A request with a wrong key is answered before its body is read: a
// stranger can make the server neither wait for nor hold a large body.
TEST_F(ServerTest, AWrongKeyIsRefusedBeforeTheBodyIsRead) {
  // Runs without a certificate, which is allowed on loopback, so the request can be written as
  // plain bytes.
  ServerProcess server({"--data-dir", (dir_ / "data").string(), "--listen", "127.0.0.1:0", "--idle-seconds", "5"});
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(server.port());
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  // Announces a body of 1,000,000 bytes, none of which is ever sent. A server that read the body
  // before checking the key would have nothing to check until it gave up waiting.
  const std::string head =
      "POST /v1/streamers/korrin/events HTTP/1.1\r\nHost: points.test\r\nAuthorization: Bearer wrong-key\r\n"
      "Content-Type: application/json\r\nContent-Length: 1000000\r\n\r\n";
  ASSERT_EQ(::write(fd, head.data(), head.size()), static_cast<ssize_t>(head.size()));
  std::string answer;
  char chunk[4096];
  pollfd p{fd, POLLIN, 0};
  // Collects the answer until the server closes the connection; a minute without data also ends
  // the loop, and the checks below judge what arrived.
  while (::poll(&p, 1, 60'000) == 1) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) break;
    answer.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  // Searching backwards from position 0 can only match at the start, so this tests for a prefix.
  EXPECT_EQ(answer.rfind("HTTP/1.1 401", 0), 0u) << answer;
  EXPECT_NE(answer.find("unauthorized"), std::string::npos) << answer;
}

// An address the server cannot use ends its start with one sentence and a
// failure status; a port a live server holds stays with it.
TEST_F(ServerTest, RefusesAnUnusableAddressInOneSentence) {
  // This server holds the port that the first case tries to take, and must still answer at the
  // end.
  start();
  const std::string data = (dir_ / "data").string();
  const std::string cert = (dir_ / "cert.pem").string();
  const std::string key = (dir_ / "key.pem").string();
  // A regular file where the last start expects a parent folder, so the data folder cannot be
  // created beneath it.
  std::ofstream(dir_ / "a-file") << "not a folder";
  struct Case {
    std::string name;
    std::vector<std::string> args;
    // Text that the refusal must contain, so that a start failing for some other reason does not
    // pass.
    std::string mention;
  };
  // Each case spoils one thing about the address or certificate. Port 99999 is above the maximum
  // of 65535, and names under .invalid are reserved never to resolve. The plain HTTP case leaves
  // out the certificate on an address outside loopback.
  const std::vector<Case> cases{
      {"port already bound",
       {"--listen", "127.0.0.1:" + std::to_string(server_->port()), "--cert", cert, "--key", key},
       "cannot listen on 127.0.0.1"},
      {"address that is no IP", {"--listen", "points.invalid:8787", "--cert", cert, "--key", key}, "points.invalid"},
      {"address without a port", {"--listen", "garbage", "--cert", cert, "--key", key}, "--listen"},
      {"port out of range", {"--listen", "127.0.0.1:99999", "--cert", cert, "--key", key}, "--listen"},
      {"plain HTTP off loopback", {"--listen", "192.0.2.1:8787"}, "loopback"},
      {"certificate missing", {"--listen", "127.0.0.1:0", "--cert", cert + ".missing", "--key", key}, "certificate"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"serve", "--data-dir", data};
    args.insert(args.end(), c.args.begin(), c.args.end());
    brindle::testing::expect_clear_refusal(brindle::testing::run_to_end(POINTS_SERVER_BINARY, args), c.mention,
                                           c.name);
  }
  const auto nested = brindle::testing::run_to_end(
      POINTS_SERVER_BINARY, {"serve", "--data-dir", (dir_ / "a-file" / "data").string(), "--listen", "127.0.0.1:0"});
  brindle::testing::expect_clear_refusal(nested, "a-file", "data folder under a file");
  // The failed starts, most of them pointed at this server's own data folder, have not disturbed
  // it.
  EXPECT_EQ(client()->request("GET", "/v1/health", "").status, 200);
}

}  // namespace
}  // namespace points::testing
