// Simulation mode and the rehearsal feed, with a stand-in simulation server.
#include <gtest/gtest.h>

#include <boost/asio/buffers_iterator.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <set>

#include "engine_process.h"
#include "test_feed_server.h"

namespace vey::test {
namespace {

// Takes the "data" object of a snapshot, not the whole reply around it. Both keys must be present,
// because a const lookup does not add missing ones.
bool websocket_is(const json& snapshot, const char* status) { return snapshot["states"]["websocket"]["status"] == status; }

// The feed's servers refuse web pages (which always send an Origin) and keep
// a place for the engine, which they know by its User-Agent.
TEST(EngineSimulation, NamesItselfToTheFeedAndSendsNoOrigin) {
  boost::asio::io_context io;
  // A bare acceptor is used because the test looks at the raw bytes of the opening HTTP request.
  // Port 0 lets the system pick a free port, read back below. The acceptor listens from here on,
  // so an engine that connects before async_accept is called simply waits in the backlog.
  boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  TempDir dir;
  EngineProcess engine(dir.path());
  engine.request("set_settings", {{"ws_url", local_url(acceptor.local_endpoint().port())}});
  ASSERT_EQ(engine.request("simulation_mode", {{"enabled", true}})["ok"], true);
  boost::asio::ip::tcp::socket socket(io);
  boost::asio::streambuf request;
  bool read = false;
  // The handlers run only inside run_for below, on this thread, so they can use the locals by
  // reference and "read" needs no lock. If the accept fails, no read is started and "read" stays
  // false.
  acceptor.async_accept(socket, [&](boost::system::error_code ec) {
    if (ec) return;
    // The blank line ends the HTTP header. Nobody answers the request, so the WebSocket handshake
    // stays unfinished, but the header is all this test needs.
    boost::asio::async_read_until(socket, request, "\r\n\r\n",
                                  [&](boost::system::error_code read_ec, std::size_t) { read = !read_ec; });
  });
  io.run_for(std::chrono::seconds(60));  // ends as soon as the request is read
  ASSERT_TRUE(read);
  const std::string text(boost::asio::buffers_begin(request.data()), boost::asio::buffers_end(request.data()));
  // The line breaks on both sides make this match a whole header line with exactly this value, not
  // the tail of another header or a longer name.
  EXPECT_NE(text.find("\r\nUser-Agent: vey-engine\r\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("Origin:"), std::string::npos) << text;
}

// Nothing here waits for the feed to connect: the refusals must hold as soon as the mode is on,
// whatever the state of the connection.
TEST(EngineSimulation, RefusesRealConnectionWhileOn) {
  TempDir dir;
  TestFeedServer server;
  EngineProcess engine(dir.path());
  engine.request("set_settings", {{"ws_url", local_url(server.port())}});
  const json on = engine.request("simulation_mode", {{"enabled", true}});
  ASSERT_EQ(on["ok"], true);
  EXPECT_EQ(on["data"], json({{"enabled", true}}));

  const json snapshot = engine.request("snapshot")["data"];
  EXPECT_EQ(snapshot["simulation_mode"], true);
  // A rehearsal does not count as a live session, so this stays false while the mode is on.
  EXPECT_EQ(snapshot["session_active"], false);
  const json refused = engine.request("connect", json::object());
  EXPECT_EQ(refused["ok"], false);
  EXPECT_EQ(refused["code"], "SIMULATION_ACTIVE");
  EXPECT_EQ(refused["error"], "Arrête la simulation avant de te connecter au live TikTok.");
  // Moving the feed to another computer is refused while it runs.
  EXPECT_EQ(engine.request("set_settings", {{"ws_url", "ws://192.0.2.7:8080"}})["code"], "SIMULATION_URL");

  const json off = engine.request("simulation_mode", {{"enabled", false}});
  EXPECT_EQ(off["data"], json({{"enabled", false}}));
  // This snapshot is asked for once, without waiting, so the mode and the socket state must
  // already be reset when the reply to switching off goes out.
  const json after = engine.request("snapshot")["data"];
  EXPECT_EQ(after["simulation_mode"], false);
  EXPECT_TRUE(websocket_is(after, "idle"));
}

TEST(EngineSimulation, FeedMustBeOnThisComputer) {
  TempDir dir;
  EngineProcess engine(dir.path());
  // Each address breaks the rule in its own way: a host that is not loopback, the right host with
  // the wss scheme, and a name that merely begins with "localhost", which a prefix comparison
  // would let through. Saving them succeeds because the mode is off; the check comes when it is
  // switched on.
  for (const char* url : {"ws://192.0.2.7:8080", "wss://127.0.0.1:8080", "ws://localhost.example.com:8080"}) {
    ASSERT_EQ(engine.request("set_settings", {{"ws_url", url}})["ok"], true);
    const json refused = engine.request("simulation_mode", {{"enabled", true}});
    EXPECT_EQ(refused["code"], "SIMULATION_URL") << url;
  }
  EXPECT_EQ(engine.request("snapshot")["data"]["simulation_mode"], false);
  // The number 1 is not accepted for true. The last address of the loop is still set, yet the code
  // is INVALID_DATA and not SIMULATION_URL, so the type of the field is checked before the
  // address.
  EXPECT_EQ(engine.request("simulation_mode", {{"enabled", 1}})["code"], "INVALID_DATA");
}

TEST(EngineSimulation, FeedFramesMoveMetricsLogAndVoiceChat) {
  TempDir dir;
  TestFeedServer server;
  EngineProcess engine(dir.path());
  engine.request("set_settings", {{"ws_url", local_url(server.port())}});
  engine.request("tts_chat", {{"enabled", true}});
  engine.request("simulation_mode", {{"enabled", true}});
  // Two waits are needed: the first sees the connection from the server's side, the second sees
  // that the engine itself reports it. Frames are sent only after both.
  ASSERT_TRUE(server.wait_for_clients(1));
  ASSERT_TRUE(engine.wait_for_snapshot([](const json& s) { return websocket_is(s, "connected"); }));

  // Marks the end of the messages received so far, so the waits below cannot be met by something
  // from before the frames.
  const std::size_t from = engine.message_count();
  for (const char* frame : {
           R"({"type":"like","user":{"username":"ana","nickname":"Ana"},"count":25})",
           R"({"type":"like","user":{"username":"ana"},"count":5})",
           R"({"type":"chat","user":{"username":"bo","nickname":"Bo","follower":true},"text":"coucou"})",
           R"({"type":"follow","user":{"username":"cy"}})",
           R"({"type":"gift","user":{"username":"dee"},"gift":{"id":5655,"name":"Rose","coins":1},"repeat":3})",
           R"({"type":"join","user":{"username":"eve"}})",
           R"({"type":"share","user":{"username":"fox"}})",
           R"({"type":"interaction","profile":"Profil par défaut","index":0,"row":{"type":"NewFollow"}})",
           R"({"type":"poll","user":{"username":"ignored"}})",
           R"(not even json)",
       }) {
    server.send(frame);
  }
  // Eight of the ten frames count as events; the unknown "poll" type and the text that is not JSON
  // are skipped without breaking the feed. Likes add up the counts (25 + 5 = 30) and gifts add the
  // repeat (3), not the number of frames. The interaction frame raises "events" but has no counter
  // of its own.
  const json expected{{"events", 8}, {"likes", 30}, {"comments", 1}, {"gifts", 3},
                      {"follows", 1}, {"joins", 1}, {"shares", 1}};
  const auto metrics = engine.wait_for(
      [&](const json& m) {
        const json* snapshot = snapshot_of(m);
        // Counters can arrive alone in a "metrics" event or inside a snapshot, and either may
        // carry the final totals. Partial totals may come first, so the wait goes on until the
        // whole object is equal.
        const json* counts = m.value("kind", "") == "metrics" ? &m["data"] : snapshot ? &(*snapshot)["metrics"] : nullptr;
        return counts && *counts == expected;
      },
      from);
  ASSERT_TRUE(metrics) << "metrics never reached " << expected.dump();

  // The journal names people by username, not nickname ("@bo", not "Bo"), and numbers actions from
  // 1, so the frame's index 0 reads "action 1".
  for (const char* line : {"Message de @bo : coucou", "Nouveau follow de @cy", "Cadeau de @dee : Rose × 3",
                           "Arrivée de @eve", "Partage du live par @fox",
                           "Action déclenchée : profil « Profil par défaut », action 1"}) {
    EXPECT_TRUE(logged(engine, line, from)) << line;
  }
  const auto voice = engine.wait_for([](const json& m) { return m.value("kind", "") == "tts_chat"; }, from);
  ASSERT_TRUE(voice);
  EXPECT_EQ((*voice)["data"]["text"], "coucou");
  EXPECT_EQ((*voice)["data"]["username"], "bo");
  EXPECT_EQ((*voice)["data"]["follower"], true);

  // The snapshot reply counts the same.
  EXPECT_EQ(engine.request("snapshot")["data"]["metrics"], expected);

  // Counters alone travel as a "metrics" event (no new generation).
  const std::size_t later = engine.message_count();
  server.send(R"({"type":"like","user":{"username":"ana"},"count":1})");
  const auto counters = engine.wait_for([](const json& m) { return m.value("kind", "") == "metrics"; }, later);
  ASSERT_TRUE(counters);
  // 30 likes from the frames above plus this one. A count that restarted with each event would
  // give 1.
  EXPECT_EQ((*counters)["data"]["likes"], 31);

  // Every kind of message the engine wrote went through the shell's checks
  // (EngineProcess checks each line); make sure each kind did occur.
  std::set<std::string> kinds;
  // Goes through the whole run, not just the part after a mark, since "ready" belongs to the start
  // of the engine.
  for (const json& m : engine.messages()) kinds.insert(m.value("kind", ""));
  for (const char* kind : {"ready", "snapshot", "logs", "metrics", "tts_chat", "reply"}) {
    EXPECT_TRUE(kinds.contains(kind)) << kind;
  }
}

TEST(EngineSimulation, KeepsTryingUntilTheServerComesAndAfterALoss) {
  TempDir dir;
  // The port is chosen before any server exists, so the engine first finds nobody there and the
  // server can later open on the very address the engine keeps trying.
  const std::uint16_t port = free_loopback_port();
  EngineProcess engine(dir.path());
  engine.request("set_settings", {{"ws_url", local_url(port)}});
  engine.request("simulation_mode", {{"enabled", true}});
  ASSERT_TRUE(engine.wait_for_snapshot([](const json& s) { return websocket_is(s, "waiting"); }));
  EXPECT_TRUE(logged(engine, "Serveur de simulation injoignable (" + local_url(port) + "), nouvelle tentative en cours."));

  // No request is sent to the engine between here and the connection, so it is the engine's own
  // retry that finds the server.
  TestFeedServer server(port);
  ASSERT_TRUE(server.wait_for_clients(1));
  std::size_t from = engine.message_count();
  ASSERT_TRUE(engine.wait_for_snapshot([](const json& s) { return websocket_is(s, "connected"); }));

  // The mark must be taken before the drop; taken after it, the line about the loss could already
  // lie behind the mark and be missed.
  from = engine.message_count();
  server.drop_client();
  // The number is a total since the server started, not the clients present: after the drop, the
  // second connection is the only open one.
  ASSERT_TRUE(server.wait_for_clients(2));
  EXPECT_TRUE(logged(engine, "Flux de simulation interrompu, reconnexion en cours.", from));
  server.send(R"({"type":"follow","user":{"username":"back"}})");
  EXPECT_TRUE(logged(engine, "Nouveau follow de @back", from));
}

TEST(EngineSimulation, SwitchingOffStopsTheFeed) {
  TempDir dir;
  TestFeedServer server;
  EngineProcess engine(dir.path());
  engine.request("set_settings", {{"ws_url", local_url(server.port())}});
  engine.request("simulation_mode", {{"enabled", true}});
  ASSERT_TRUE(server.wait_for_clients(1));
  ASSERT_TRUE(engine.wait_for_snapshot([](const json& s) { return websocket_is(s, "connected"); }));
  engine.request("simulation_mode", {{"enabled", false}});
  // The connection is gone: what the server still sends is not counted.
  server.send(R"({"type":"follow","user":{"username":"late"}})");
  // The reply to switching off has been received by now, so the state must be idle at once, with
  // no wait.
  const json snapshot = engine.request("snapshot")["data"];
  EXPECT_TRUE(websocket_is(snapshot, "idle"));
  EXPECT_EQ(snapshot["metrics"]["follows"], 0);
  // A new rehearsal connects again and starts from zero.
  engine.request("simulation_mode", {{"enabled", true}});
  // The first rehearsal's connection still counts in the total, so the new one is number 2.
  ASSERT_TRUE(server.wait_for_clients(2));
  EXPECT_TRUE(engine.wait_for_snapshot([](const json& s) { return websocket_is(s, "connected"); }));
}

}  // namespace
}  // namespace vey::test
