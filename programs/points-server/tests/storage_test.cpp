// The SQLite store: operations happen once, refusals change nothing, and a
// merge's backup holds both accounts exactly.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <thread>

#include "numbers.h"
#include "sqlite_storage.h"
#include "test_data.h"

namespace points {
namespace {

namespace fs = std::filesystem;

// Each test runs against its own database directory, seeded with two streamers that both have a
// viewer named lina_dessine. That shared name lets a test show that one streamer's calls cannot
// reach the other's accounts.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name are both in the path, so tests running at the same time in
    // separate processes do not share a database file.
    dir_ = fs::temp_directory_path() /
           ("points-store-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A process id can come round again after a run that died before TearDown, and a leftover
    // database would bring its old operation ids and balances with it.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    store_ = std::make_unique<SqliteStorage>(dir_ / "points.db");
    ASSERT_TRUE(store_->seed("korrin", test_accounts()));
    ASSERT_TRUE(store_->seed("other", {SeedAccount{"lina_dessine", std::nullopt, 5}}));
  }
  void TearDown() override {
    // The store goes before its directory, so that the database is no longer in use when its files
    // are deleted.
    store_.reset();
    fs::remove_all(dir_);
  }
  // Search matches by prefix, so asking for lina_dessine also returns lina_dessine_2. The loop
  // keeps the exact name only.
  std::int64_t id_of(const std::string& streamer, const std::string& name) {
    const auto found = store_->search(streamer, name, 40);
    for (const json& a : *found) {
      if (a["viewer_username"] == name) return *parse_count(a["id"].get<std::string>());
    }
    // ADD_FAILURE marks the test as failed but does not stop it, so the caller goes on with id 0.
    ADD_FAILURE() << name;
    return 0;
  }
  // Counters travel as decimal text, which keeps values above 2^53 exact where a double would
  // round them. The account is dereferenced unchecked, so the id must belong to an existing
  // account of that streamer.
  std::string balance(const std::string& streamer, std::int64_t id) {
    return (*store_->account(streamer, id))["counters"]["points_balance"];
  }
  fs::path dir_;
  std::unique_ptr<SqliteStorage> store_;
};

TEST_F(StoreTest, CreditAppliesOnceAndRetriesAnswerTheStoredOutcome) {
  const auto lina = id_of("korrin", "lina_dessine");
  const auto first = store_->credit("korrin", {"op-credit-0001", lina, 50});
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)["duplicate"], false);
  // The seeded balance is 120, so 120 + 50 = 170.
  EXPECT_EQ((*first)["points_balance"], "170");
  // A credit by someone else in between: the retry still reports the
  // balance right after its own application, and adds nothing.
  ASSERT_TRUE(store_->credit("korrin", {"op-credit-0002", lina, 5}));
  // The answer must come from the stored outcome: reading the current balance would give 175 here,
  // not 170.
  const auto again = store_->credit("korrin", {"op-credit-0001", lina, 50});
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)["duplicate"], true);
  EXPECT_EQ((*again)["points_balance"], "170");
  // 120 + 50 + 5: the retry added nothing.
  EXPECT_EQ(balance("korrin", lina), "175");

  // Same id, other content: refused, nothing changes.
  EXPECT_EQ(store_->credit("korrin", {"op-credit-0001", lina, 51}).error(), Failure::Conflict);
  // The account is part of what an operation id stands for, so the same amount for another viewer
  // conflicts as well.
  EXPECT_EQ(store_->credit("korrin", {"op-credit-0001", id_of("korrin", "max_du_76"), 50}).error(),
            Failure::Conflict);
  EXPECT_EQ(balance("korrin", lina), "175");
}

TEST_F(StoreTest, CreditRefusalsChangeNothing) {
  const auto big = id_of("korrin", "maxime.live");  // 9007199254741035, above 2^53
  ASSERT_TRUE(store_->credit("korrin", {"op-big-00001", big, 10}));
  EXPECT_EQ(balance("korrin", big), "9007199254741045");
  // The credit is chosen to pass the limit by exactly one. The subtraction comes first, so the
  // test's own expression stays within int64.
  EXPECT_EQ(store_->credit("korrin", {"op-big-00002", big, INT64_MAX - 9007199254741045 + 1}).error(),
            Failure::Overflow);
  // One point less lands exactly on INT64_MAX and is accepted. It would overflow if the refused
  // credit before it had left anything behind.
  ASSERT_TRUE(store_->credit("korrin", {"op-big-00003", big, INT64_MAX - 9007199254741045}));
  EXPECT_EQ(balance("korrin", big), "9223372036854775807");
  // Another streamer's viewer is not found, whatever its id.
  const auto foreign = id_of("other", "lina_dessine");
  EXPECT_EQ(store_->credit("korrin", {"op-foreign-01", foreign, 10}).error(), Failure::NotFound);
  EXPECT_EQ(balance("other", foreign), "5");
}

// A caller that never got an answer to a credit can cancel its id and learn which case holds:
// either the credit never happened and now cannot, or it did happen and is described.
TEST_F(StoreTest, CancelClosesAnUnappliedIdAndReportsAnAppliedOne) {
  const auto lina = id_of("korrin", "lina_dessine");
  const auto cancelled = store_->cancel_credit("korrin", "op-cancel-001");
  ASSERT_TRUE(cancelled);
  EXPECT_EQ((*cancelled)["status"], "cancelled");
  // The cancellation is remembered under the id, so a credit that arrives late is refused instead
  // of applied.
  EXPECT_EQ(store_->credit("korrin", {"op-cancel-001", lina, 50}).error(), Failure::Cancelled);
  EXPECT_EQ(balance("korrin", lina), "120");

  ASSERT_TRUE(store_->credit("korrin", {"op-cancel-002", lina, 50}));
  // Cancelling an applied credit does not undo it: the balance below stays at 120 + 50 = 170.
  const auto applied = store_->cancel_credit("korrin", "op-cancel-002");
  ASSERT_TRUE(applied);
  EXPECT_EQ((*applied)["status"], "applied");
  EXPECT_EQ((*applied)["credit"]["viewer_username"], "lina_dessine");
  EXPECT_EQ((*applied)["credit"]["amount"], "50");
  EXPECT_EQ(balance("korrin", lina), "170");
}

TEST_F(StoreTest, MergeIsIdempotentAndItsBackupRestoresBothAccountsExactly) {
  const auto a = id_of("korrin", "lina_dessine"), b = id_of("korrin", "lina_dessine_2");
  // Whole accounts are kept, version included, because the backup is later compared with them
  // field by field.
  const json before_a = *store_->account("korrin", a), before_b = *store_->account("korrin", b);
  const auto plan = store_->merge_preview("korrin", a, b);
  ASSERT_TRUE(plan);
  // 120 + 30 points, and below 3400 + 150 likes.
  EXPECT_EQ((*plan)["totals"]["points_balance"], "150");
  EXPECT_EQ((*plan)["totals"]["likes_count"], "3550");

  // The versions are the ones the caller saw. The last two values choose whose attributes survive
  // and which user name the result carries; here the attributes come from b and the name from a.
  MergeRequest r{"op-merge-0001", a, b, *parse_count(before_a["version"].get<std::string>()),
                 *parse_count(before_b["version"].get<std::string>()), b, "lina_dessine"};
  const auto done = store_->merge("korrin", r);
  ASSERT_TRUE(done);
  EXPECT_EQ((*done)["duplicate"], false);
  // The merged account lives on under id a even though b is the preserved one: preserving decides
  // the attributes, not the id.
  EXPECT_EQ((*done)["account"]["attributes"]["Type de carte"], "Bronze");  // the preserved account's
  EXPECT_EQ((*done)["account"]["counters"]["comments_count"], "49");
  // Account b is gone and a has changed by now, so the retry has to be recognised by its operation
  // id before versions or accounts are checked.
  const auto again = store_->merge("korrin", r);
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)["duplicate"], true);
  EXPECT_EQ((*again)["totals"], (*done)["totals"]);
  EXPECT_EQ(balance("korrin", a), "150");
  EXPECT_EQ(store_->account("korrin", b).error(), Failure::NotFound);  // merged away

  // Only the preserved account differs, and that is enough to make it another operation under a
  // used id.
  MergeRequest other = r;
  other.preserve_id = a;
  EXPECT_EQ(store_->merge("korrin", other).error(), Failure::Conflict);

  const auto backup = store_->backup("korrin", *parse_count((*done)["backup_id"].get<std::string>()));
  ASSERT_TRUE(backup);
  // The backup lists the accounts in the order of the request, and here even the versions must be
  // equal.
  EXPECT_EQ((*backup)["accounts"][0], before_a);
  EXPECT_EQ((*backup)["accounts"][1], before_b);
  ASSERT_TRUE(store_->restore_backup("korrin", *parse_count((*done)["backup_id"].get<std::string>())));
  for (auto [id, before] : {std::pair{a, before_a}, std::pair{b, before_b}}) {
    json now = *store_->account("korrin", id);
    json was = before;
    // The version is left out of the comparison: a restore has to bring back the contents, not the
    // old version number.
    now.erase("version");
    was.erase("version");
    EXPECT_EQ(now, was);
  }
}

// A restore takes back only what the merge did: whatever happened to the
// merged account afterwards stays, or the restore is refused and says what
// it would lose.
TEST_F(StoreTest, RestoringABackupKeepsLaterOperationsOrRefusesNamingThem) {
  const auto a = id_of("korrin", "lina_dessine"), b = id_of("korrin", "lina_dessine_2");
  const json before_b = *store_->account("korrin", b);
  // Freshly seeded accounts have version 1. The merged account keeps id a but takes the name
  // lina_dessine_2, which decides where the events below go.
  const auto done = store_->merge("korrin", {"op-merge-0001", a, b, 1, 1, b, "lina_dessine_2"});
  ASSERT_TRUE(done);
  const auto backup_id = *parse_count((*done)["backup_id"].get<std::string>());
  ASSERT_TRUE(store_->credit("korrin", {"op-after-0001", a, 1000}));
  // Neither event has a platform id, so the name leads both to the merged account. The gift of 5
  // adds 5 coins and 5 points.
  ASSERT_TRUE(store_->apply_events("korrin", "engine-source-1",
                                   {{1, "comment", "lina_dessine_2", std::nullopt, 0},
                                    {2, "gift", "lina_dessine_2", std::nullopt, 5}}));

  const auto restored = store_->restore_backup("korrin", backup_id);
  ASSERT_TRUE(restored) << restored.error().lost.size();
  const json now_a = *store_->account("korrin", a), now_b = *store_->account("korrin", b);
  // The merged account: its own counters with everything that came after.
  EXPECT_EQ(now_a["viewer_username"], "lina_dessine");
  // The merged balance was 120 + 30 + 1000 + 5 = 1155; the restore takes back only the 30 that the
  // merge brought in.
  EXPECT_EQ(now_a["counters"]["points_balance"], "1125");  // 120 + 1000 + 5
  // 42 of its own plus the later comment. The 7 that came from the second account went back to it.
  EXPECT_EQ(now_a["counters"]["comments_count"], "43");
  EXPECT_EQ(now_a["counters"]["coins_count"], "20");
  EXPECT_EQ(now_a["counters"]["likes_count"], "3400");
  EXPECT_EQ(now_a["counters"]["tickets_count"], "1");
  // The merge had put the second account's attributes here, so the restore has to return the first
  // account's own.
  EXPECT_EQ(now_a["attributes"]["Type de carte"], "Or");
  json b_now = now_b, b_was = before_b;
  b_now.erase("version");
  b_was.erase("version");
  // The later events named lina_dessine_2, but they were applied to the merged account and stay
  // there, so the second account returns just as it was.
  EXPECT_EQ(b_now, b_was);

  // Done once: a second restore would take the second account away again.
  const auto twice = store_->restore_backup("korrin", backup_id);
  ASSERT_FALSE(twice);
  ASSERT_FALSE(twice.error().lost.empty());
  EXPECT_EQ(balance("korrin", a), "1125");
  EXPECT_EQ(balance("korrin", b), "30");

  // The merged account was merged in turn into a third one: restoring
  // would undo that later merge, so it is refused and named.
  auto version = [&](std::int64_t id) { return *parse_count((*store_->account("korrin", id))["version"].get<std::string>()); };
  const auto max = id_of("korrin", "max_du_76"), zoe = id_of("korrin", "zoe_ancien"), big = id_of("korrin", "maxime.live");
  const auto first = store_->merge("korrin", {"op-merge-0002", max, zoe, version(max), version(zoe), max, "max_du_76"});
  ASSERT_TRUE(first);
  // This removes max, the account the first merge had left, so there is nothing to take zoe's
  // share back from.
  ASSERT_TRUE(store_->merge("korrin", {"op-merge-0003", big, max, version(big), version(max), big, "maxime.live"}));
  const auto refused = store_->restore_backup("korrin", *parse_count((*first)["backup_id"].get<std::string>()));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().failure, Failure::Stale);
  // One entry describes the later merge and names both of its accounts, so a person can see what
  // stands in the way.
  ASSERT_EQ(refused.error().lost.size(), 1u);
  EXPECT_NE(refused.error().lost[0].find("@max_du_76"), std::string::npos) << refused.error().lost[0];
  EXPECT_NE(refused.error().lost[0].find("@maxime.live"), std::string::npos) << refused.error().lost[0];
  EXPECT_EQ(balance("korrin", big), "9007199254741090");  // 9007199254741035 + 0 + 55
  EXPECT_EQ(store_->account("korrin", zoe).error(), Failure::NotFound);
  EXPECT_EQ(store_->restore_backup("korrin", 999).error().failure, Failure::NotFound);
}

TEST_F(StoreTest, MergeRefusals) {
  const auto a = id_of("korrin", "lina_dessine"), b = id_of("korrin", "max_du_76");
  EXPECT_EQ(store_->merge_preview("korrin", a, a).error(), Failure::SameAccount);
  EXPECT_EQ(store_->merge("korrin", {"op-merge-self", a, a, 1, 1, a, "lina_dessine"}).error(), Failure::SameAccount);
  // The second id exists, but under another streamer, and is answered like an id that does not
  // exist.
  EXPECT_EQ(store_->merge_preview("korrin", a, id_of("other", "lina_dessine")).error(), Failure::NotFound);
  // Changed since the preview: a credit raised the version.
  ASSERT_TRUE(store_->credit("korrin", {"op-between-1", b, 1}));
  // The credit moved b to version 2 while the request still says 1. Merging anyway would use
  // totals that nobody was shown.
  EXPECT_EQ(store_->merge("korrin", {"op-merge-stale", a, b, 1, 1, a, "lina_dessine"}).error(), Failure::Stale);
  // Choices outside the two accounts.
  EXPECT_EQ(store_->merge("korrin", {"op-merge-bad1", a, b, 1, 2, 999, "lina_dessine"}).error(), Failure::Invalid);
  // The versions 1 and 2 are current in both requests, so it is the choice that gets refused and
  // not a stale version.
  EXPECT_EQ(store_->merge("korrin", {"op-merge-bad2", a, b, 1, 2, a, "someone"}).error(), Failure::Invalid);
  const auto big = id_of("korrin", "maxime.live");
  // Fills the account to exactly INT64_MAX, so adding the other account's 120 points cannot fit.
  // The preview already has to say so, before any merge is tried.
  ASSERT_TRUE(store_->credit("korrin", {"op-fill-0001", big, INT64_MAX - 9007199254741035}));
  EXPECT_EQ(store_->merge_preview("korrin", a, big).error(), Failure::Overflow);
  EXPECT_EQ(balance("korrin", a), "120");
}

// The sequence number belongs to a source, and a source may send a batch again or send one that
// overlaps the last. Numbers already applied are skipped.
TEST_F(StoreTest, EventsApplyOncePerSequenceNumber) {
  std::vector<LiveEvent> batch = {
      {1, "comment", "nouveau_viewer", "7111111111111111111", 0},
      {2, "like", "nouveau_viewer", std::nullopt, 15},
      {3, "gift", "nouveau_viewer", std::nullopt, 5},
  };
  // The first event creates the account. The answer is 3 here and again for the repeated batch, so
  // it is not a count of newly applied events.
  EXPECT_EQ(store_->apply_events("korrin", "engine-source-1", batch), 3);
  EXPECT_EQ(store_->apply_events("korrin", "engine-source-1", batch), 3);  // the same batch again
  // The batch now holds 1 to 4, of which only 4 is new.
  batch.push_back({4, "comment", "nouveau_viewer", std::nullopt, 0});
  EXPECT_EQ(store_->apply_events("korrin", "engine-source-1", batch), 4);
  const json found = *store_->search("korrin", "nouveau", 40);
  ASSERT_EQ(found.size(), 1u);
  // Events 1 and 4. Applying every batch in full would give 4 comments, 45 likes and 15 coins.
  EXPECT_EQ(found[0]["counters"]["comments_count"], "2");
  EXPECT_EQ(found[0]["counters"]["likes_count"], "15");
  EXPECT_EQ(found[0]["counters"]["coins_count"], "5");
  // Only the gift gives points here; comments and likes move their own counters.
  EXPECT_EQ(found[0]["counters"]["points_balance"], "5");
  // Only the first event carried the id. The later ones found the account by name and did not
  // clear it.
  EXPECT_EQ(found[0]["tiktok_user_id"], "7111111111111111111");

  // A new user name under a known platform id: the account follows it, and
  // an account left holding that name has to be confirmed.
  ASSERT_TRUE(store_->apply_events("korrin", "engine-source-1", {{5, "comment", "lina_dessine_2", "7111111111111111111", 0}}));
  const json renamed = *store_->search("korrin", "lina_dessine_2", 40);
  ASSERT_EQ(renamed.size(), 2u);
  int retired = 0;
  for (const json& a : renamed) retired += a["username_retired"].get<bool>() ? 1 : 0;
  // Exactly one of the two is flagged: flagging none would leave the name ambiguous, and flagging
  // both would doubt the current holder too.
  EXPECT_EQ(retired, 1);
}

// A user name is only a label: when another TikTok id shows up under a
// name, it is another person and gets an account of its own, while the
// account of the name's former holder keeps its balance and waits for its
// name to be confirmed.
TEST_F(StoreTest, ANameTakenByAnotherPlatformIdNeverCarriesTheFormerHoldersBalance) {
  const auto lina = id_of("korrin", "lina_dessine");  // TikTok id 7212345678901234567, 120 points
  // The order matters: the newcomer takes the name first, the former holder then appears under a
  // new one, and the event without an id comes last to show who owns the name by then.
  ASSERT_TRUE(store_->apply_events("korrin", "engine-source-1",
                                   {{1, "gift", "lina_dessine", "7333333333333333333", 500},
                                    {2, "comment", "lina_dessine", "7333333333333333333", 0},
                                    // The former holder, under a new name.
                                    {3, "gift", "lina_nouvelle", "7212345678901234567", 5},
                                    // Without an id the name decides, as before: the current holder.
                                    {4, "like", "lina_dessine", std::nullopt, 3}}));
  const json old_holder = *store_->account("korrin", lina);
  EXPECT_EQ(old_holder["viewer_username"], "lina_nouvelle");
  // 120 + 5: the gift under the new name reached the old account through its platform id, and the
  // newcomer's 500 did not.
  EXPECT_EQ(old_holder["counters"]["points_balance"], "125");
  // Event 3 gave the account a current name again, so nothing is left to confirm.
  EXPECT_EQ(old_holder["username_retired"], false);
  const json named = *store_->search("korrin", "lina_dessine", 40);
  // A default json is null, which the assertion below uses to tell that no account has exactly
  // this name. The prefix search also returns lina_dessine_2.
  json newcomer;
  for (const json& a : named) {
    if (a["viewer_username"] == "lina_dessine") newcomer = a;
  }
  ASSERT_FALSE(newcomer.is_null()) << named.dump();
  EXPECT_EQ(newcomer["tiktok_user_id"], "7333333333333333333");
  EXPECT_EQ(newcomer["counters"]["points_balance"], "500");
  EXPECT_EQ(newcomer["counters"]["comments_count"], "1");
  // The like that came without an id went to the newcomer.
  EXPECT_EQ(newcomer["counters"]["likes_count"], "3");
  EXPECT_EQ(newcomer["username_retired"], false);
}

TEST_F(StoreTest, SearchIsPerStreamerByPrefixAndBounded) {
  // Letter case is ignored: LINA finds lina_dessine and lina_dessine_2.
  EXPECT_EQ(store_->search("korrin", "LINA", 40)->size(), 2u);
  EXPECT_EQ(store_->search("korrin", "lina", 1)->size(), 1u);
  // An empty prefix matches every viewer of the streamer, and this one was seeded with a single
  // viewer.
  EXPECT_EQ(store_->search("other", "", 40)->size(), 1u);
  EXPECT_EQ(store_->search("nobody", "", 40)->size(), 0u);
  // The percent sign is searched for literally. As an SQL wildcard it would return every viewer.
  EXPECT_EQ(store_->search("korrin", "%", 40)->size(), 0u);
}

// Four threads share one store. A lost update would leave the balance too low, and a repeat
// counted twice would leave it too high.
TEST_F(StoreTest, ConcurrentCreditsKeepTheBalanceExact) {
  const auto lina = id_of("korrin", "lina_dessine");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 100; ++i) {
        const std::string op = "op-c-" + std::to_string(t) + "-" + std::to_string(i);
        // In a thread a failed ASSERT only leaves this lambda; the other threads continue, and the
        // balance check at the end still runs.
        ASSERT_TRUE(store_->credit("korrin", {op, lina, 3}));
        ASSERT_TRUE(store_->credit("korrin", {op, lina, 3}));  // every one sent twice
      }
    });
  }
  for (auto& t : threads) t.join();
  // 120 + 1200 = 1320; counting the repeats would give 2520.
  EXPECT_EQ(balance("korrin", lina), std::to_string(120 + 4 * 100 * 3));
}

// A live writes without pause while the tools and every request's key
// check read: the log must still be copied back and started over, or it
// grows for as long as the live lasts.
TEST_F(StoreTest, TheWriteAheadLogStaysBoundedWhileReadsAndWritesNeverStop) {
  constexpr int kWriters = 3, kReaders = 3, kBatches = 600, kPerBatch = 40;
  // SQLite keeps the write-ahead log beside the database, under the same name with -wal added.
  const fs::path wal = dir_ / "points.db-wal";
  std::atomic<bool> writing{true};
  std::atomic<int> failures{0};
  std::atomic<std::uintmax_t> largest{0};
  std::vector<std::thread> threads;
  for (int r = 0; r < kReaders; ++r) {
    threads.emplace_back([&] {
      while (writing) {
        // Threads only count failures, and the main thread checks the count once all have ended.
        if (!store_->search("korrin", "", 40)) ++failures;
        store_->key_hash("korrin");
      }
    });
  }
  threads.emplace_back([&] {
    while (writing) {
      // With an error code, a log file that does not exist at this moment is skipped instead of
      // throwing inside the thread.
      std::error_code ec;
      const auto size = fs::file_size(wal, ec);
      // Only this thread writes the maximum, so comparing first and storing afterwards loses
      // nothing.
      if (!ec && size > largest) largest = size;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      // Each writer has its own source and its own sequence, running from 1 to 600 * 40 = 24000.
      // With a shared source, the writers' events would pass for repeats of one another.
      std::int64_t seq = 0;
      for (int b = 0; b < kBatches; ++b) {
        std::vector<LiveEvent> batch;
        for (int i = 0; i < kPerBatch; ++i) {
          batch.push_back({++seq, "like", "viewer_" + std::to_string(w) + "_" + std::to_string(i), std::nullopt, 1});
        }
        if (!store_->apply_events("korrin", "engine-source-" + std::to_string(w), batch)) ++failures;
      }
    });
  }
  // Writers are joined first, so reads and size samples go on until the last write. Only then does
  // the flag let the other threads end; joining those first would wait forever.
  for (auto& t : writers) t.join();
  writing = false;
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, 0);
  // Each batch gives each viewer one like, so 600 batches make 600. The name is the last viewer of
  // the last writer, and no other name begins with it.
  EXPECT_EQ((*store_->search("korrin", "viewer_2_39", 1))[0]["counters"]["likes_count"], std::to_string(kBatches));
  // The limit is 8 MiB, which is 8 * 1048576 = 8388608 bytes.
  EXPECT_LT(largest.load(), std::uintmax_t{8} << 20) << "the log reached " << (largest.load() >> 20) << " MiB";
}

}  // namespace
}  // namespace points
