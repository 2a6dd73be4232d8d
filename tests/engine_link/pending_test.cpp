// The pending-request table: its limit, replies that come late or twice,
// reply checks by operation, the stop that fails everyone, a broken lock.
#include <gtest/gtest.h>

#include "ipc/pending.h"
#include "snapshot_fixture.h"

namespace {

using namespace brindle::ipc;
using nlohmann::json;
using Outcome = ReplyChannel::Outcome;

// Not the same text as the constant of this name in message_test.cpp: this one reports reply data
// that does not suit its operation, and it reaches only the requester.
const std::string kIncompatible = "[IPC_INVALID_RESPONSE] Résultat du moteur incompatible.";

// Tickets are locals of each test, so they go before the table does. That order matters because a
// ticket removes its entry from the table when it is destroyed.
struct Table : ::testing::Test {
  PendingRequests table;
  std::atomic<bool> running{true};

  // Only for registrations that must succeed: EXPECT_TRUE records a failure without leaving the
  // function, and the ticket is then moved out regardless. Tests of refusals call register_pending
  // themselves.
  PendingTicket add(std::uint64_t id, std::string operation = "connect") {
    auto ticket = table.register_pending(id, std::move(operation), running);
    EXPECT_TRUE(ticket) << (ticket ? "" : ticket.error());
    return std::move(*ticket);
  }
  static std::pair<Outcome, std::optional<ReplyResult>> take(PendingTicket& ticket) {
    // A deadline of now makes this a poll. It gives Value if a reply was already delivered,
    // TimedOut if the request is still waiting and Closed if its entry was removed without a
    // reply.
    return ticket.receiver().wait_until(std::chrono::steady_clock::now());
  }
};

TEST_F(Table, ThirtyTwoInFlightThenBusyUntilOneIsAnswered) {
  std::vector<PendingTicket> tickets;
  // The tickets are kept in the vector because dropping one would free its place and the limit
  // would not be reached.
  for (std::uint64_t id = 1; id <= MAX_PENDING_REQUESTS; ++id) tickets.push_back(add(id));
  EXPECT_EQ(table.register_pending(33, "connect", running).error(),
            "[IPC_BUSY] Trop de commandes en cours. Réessaie dans un instant.");
  // Delivery alone frees the place: ticket 5 is still held and its reply has not been read, yet id
  // 33 is then accepted.
  table.deliver_reply(5, json{{"ok", 1}});
  EXPECT_TRUE(table.register_pending(33, "connect", running));
}

TEST_F(Table, RegistrationRefusals) {
  running = false;
  EXPECT_EQ(table.register_pending(1, "snapshot", running).error(),
            "[IPC_STOPPED] Le moteur est arrêté. Relance l’application.");
  running = true;
  // Held in a variable so that id 1 stays registered while the duplicate is tried.
  auto first = add(1);
  // The operation differs from the first one, so it is the id alone that collides. The refusal
  // must also leave the first entry in place, hence the size of 1.
  EXPECT_EQ(table.register_pending(1, "snapshot", running).error(), "[IPC_ID] Identifiant de commande déjà utilisé.");
  EXPECT_EQ(table.size(), 1u);
}

TEST_F(Table, EachRequestIsAnsweredAtMostOnce) {
  auto ticket = add(1);
  table.deliver_reply(1, json{{"n", 1}});
  table.deliver_reply(1, json{{"n", 2}});  // duplicate: no entry any more, dropped
  table.deliver_reply(99, json{{"n", 3}});  // never registered: dropped
  auto [outcome, value] = take(ticket);
  ASSERT_EQ(outcome, Outcome::Value);
  // The first dereference opens the optional and the second the reply result. The value is the
  // first reply, n = 1, though n = 2 was delivered before anything was read.
  EXPECT_EQ(**value, (json{{"n", 1}}));
  EXPECT_EQ(table.size(), 0u);
}

TEST_F(Table, LateReplyAfterTheRequesterLeftIsDropped) {
  { auto gone = add(1); }  // the requester timed out and removed its entry
  // A second request shows that the late reply for id 1 is not handed to whoever happens to be
  // waiting.
  auto other = add(2);
  EXPECT_FALSE(table.is_pending(1));
  table.deliver_reply(1, json{{"late", true}});
  EXPECT_EQ(take(other).first, Outcome::TimedOut);  // undisturbed, still waiting
  EXPECT_TRUE(table.is_pending(2));
}

TEST_F(Table, RemovalClosesTheChannel) {
  auto ticket = add(1);
  // The ticket is still held here, so its receiver has to learn that no reply can come: Closed,
  // where an untouched request would give TimedOut.
  table.remove_pending(1);
  EXPECT_EQ(take(ticket).first, Outcome::Closed);
}

TEST_F(Table, ReplyDataCheckedByOperation) {
  struct Case {
    std::string operation;
    json data;
    bool passes;
  };
  // Only some operations have a check on their data. For connect both null and an array pass, and
  // Snapshot with a capital gets none of the checks that snapshot does.
  const std::vector<Case> cases{
      {"clear_logs", {{"watermark", 0}}, true},
      {"clear_logs", {{"watermark", -1}}, false},
      {"clear_logs", {{"watermark", 1.5}}, false},
      {"clear_logs", json::object(), false},
      {"tts_chat", {{"enabled", false}}, true},
      {"tts_chat", json::object(), false},
      {"tts_chat", {{"enabled", "true"}}, false},
      {"set_settings", brindle::testing::valid_snapshot_data()["settings"], true},
      {"set_settings", {{"username", "x"}}, false},
      {"snapshot", brindle::testing::valid_snapshot_data(), true},
      {"snapshot", json::object(), false},
      {"connect", nullptr, true},
      {"connect", json::array(), true},
      {"Snapshot", json::object(), true},  // names are exact
  };
  std::uint64_t id = 0;
  for (const auto& c : cases) {
    auto ticket = add(++id, c.operation);
    table.deliver_reply(id, c.data);
    auto [outcome, value] = take(ticket);
    // Data that fails its check still counts as an answer: the requester gets a Value holding an
    // error at once and does not wait for its time-out.
    ASSERT_EQ(outcome, Outcome::Value);
    if (c.passes)
      EXPECT_EQ(**value, c.data) << c.operation << " " << c.data.dump();
    else
      EXPECT_EQ(value->error(), kIncompatible) << c.operation << " " << c.data.dump();
  }
  // An error reply passes unchanged whatever the operation.
  auto ticket = add(++id, "snapshot");
  // snapshot is used because its data is checked; an error has no data to check and must keep its
  // own text.
  table.deliver_reply(id, std::unexpected(std::string("[NOPE] Non.")));
  EXPECT_EQ(take(ticket).second->error(), "[NOPE] Non.");
}

TEST_F(Table, FailAllSendsOneTextToEach) {
  table.fail_all_pending("IPC_STOPPED", "Arrêt.");  // empty: nothing happens
  std::vector<PendingTicket> tickets;
  for (std::uint64_t id = 1; id <= 3; ++id) tickets.push_back(add(id));
  table.fail_all_pending("IPC_STOPPED", "Le moteur est arrêté. Vérifie le résultat des opérations en cours.");
  EXPECT_EQ(table.size(), 0u);
  // Each ticket has its own channel, so all three must hold a value, with code and text joined as
  // [CODE] text.
  for (auto& ticket : tickets) {
    auto [outcome, value] = take(ticket);
    ASSERT_EQ(outcome, Outcome::Value);
    EXPECT_EQ(value->error(), "[IPC_STOPPED] Le moteur est arrêté. Vérifie le résultat des opérations en cours.");
  }
}

TEST_F(Table, BrokenLockRefusesWithoutStoppingTheProgram) {
  auto waiting = add(1);
  try {
    // The guard is destroyed while the exception unwinds, and that leaves the lock marked as
    // broken for later callers.
    auto guard = table.mutex.lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  // From here each call must report or ignore the broken lock without throwing: registration
  // returns an error, is_pending says false even for the registered id 1, and the two deliveries
  // do nothing.
  EXPECT_EQ(table.register_pending(2, "x", running).error(), "[IPC_UNAVAILABLE] Commandes indisponibles.");
  EXPECT_FALSE(table.is_pending(1));
  table.deliver_reply(1, json(1));
  table.fail_all_pending("IPC_STOPPED", "x");
  // The waiting request is left to its own time-out.
  EXPECT_EQ(take(waiting).first, Outcome::TimedOut);
}

}  // namespace
