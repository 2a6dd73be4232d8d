// viewer_admin against the real points server: a credit or a merge whose
// reply is lost stays pending, and resuming it changes the balance once.
#include <signal.h>

#include <fstream>

#include "viewer_fixture.h"

namespace vey::test {
namespace {

// Balances are compared as text. Converting to std::string fails on a JSON number, so a balance
// sent as one breaks the caller. The account must exist: PointsServerFixture::account gives a null
// value for an unknown name, which has no counters to look up.
std::string points_of(const json& account) { return account["counters"]["points_balance"]; }

// One accepted credit takes lina_dessine from 120 to 170; every later request in this test must
// leave it there.
TEST(ViewerAdmin, SearchCreditAndRefusals) {
  PointsServerFixture points;
  points.start();
  EngineProcess engine(points.engine_dir());
  // The port is known only once the server has started, so the address is set after start().
  // Restarts reuse the port, so one setting lasts for a whole test.
  ASSERT_EQ(engine.request("set_settings", {{"api_url", points.api_url()}})["ok"], true);

  // viewer() already expects the outer reply to be ok; the "ok" read here is the inner one. A
  // refused credit is therefore a successful request whose data says false.
  const json context = viewer(engine, "points", {{"action", "context"}});
  EXPECT_EQ(context["ok"], true);
  EXPECT_EQ(context["result"]["default_streamer"], "korrin");  // the only streamer with a key
  EXPECT_EQ(context["pending"], json::array());
  EXPECT_EQ(context["blocked"], false);

  // The leading @ and the capital must still match the streamer stored as "korrin". The size is
  // asserted because the entries are indexed next.
  const json found = viewer(engine, "points", {{"action", "search"}, {"streamer", "@Korrin"}, {"prefix", "lina"}});
  ASSERT_EQ(found["result"].size(), 2u) << found.dump();
  const json lina = found["result"][0];
  EXPECT_EQ(lina["viewer_username"], "lina_dessine");
  EXPECT_EQ(lina["points_balance"], "120");  // decimal text, never a JSON number
  EXPECT_EQ(lina["tiktok_user_id"], "7212345678901234567");
  const json big = viewer(engine, "points", {{"action", "search"}, {"streamer", "korrin"}, {"prefix", "maxime"}});
  // This value is 43 above 2^53 and odd, so a double cannot hold it. Passing through a
  // floating-point number anywhere would change its last digit.
  EXPECT_EQ(big["result"][0]["points_balance"], "9007199254741035");

  const json done = viewer(engine, "points",
                           {{"action", "credit"}, {"streamer", "korrin"}, {"viewer_account_id", lina["id"]},
                            {"amount", "50"}});
  ASSERT_EQ(done["ok"], true) << done.dump();
  // Comparing the whole object also catches a missing or extra field. The new balance is 120 + 50
  // = 170.
  EXPECT_EQ(done["result"], json({{"duplicate", false}, {"amount", "50"}, {"viewer_username", "lina_dessine"},
                                  {"points_balance", "170"}}));
  EXPECT_EQ(done["pending"], json::array());

  struct Case {
    // Kept as json rather than text so that one case can send a real number.
    json amount;
    std::string error;
  };
  // Three different refusals. Text that is not a plain positive integer gets the format message,
  // as do the number 50 and the 20-digit value. "0" and 2^63 are well formed but outside 1 to 2^63
  // - 1. The largest accepted amount, 2^63 - 1, passes that check but overflows when added to the
  // balance of 170.
  const Case cases[] = {
      {"0", "Le montant doit être compris entre 1 et 9 223 372 036 854 775 807 points."},
      {"-5", "Saisis un nombre entier de points strictement positif."},
      {"1.5", "Saisis un nombre entier de points strictement positif."},
      {" 50", "Saisis un nombre entier de points strictement positif."},
      {"50 ", "Saisis un nombre entier de points strictement positif."},
      {"12345678901234567890", "Saisis un nombre entier de points strictement positif."},
      {"9223372036854775808", "Le montant doit être compris entre 1 et 9 223 372 036 854 775 807 points."},
      {50, "Saisis un nombre entier de points strictement positif."},
      {"9223372036854775807", "Le nouveau solde dépasserait la capacité de stockage. Réduis le montant."},
  };
  for (const Case& c : cases) {
    const json refused = viewer(engine, "points",
                                {{"action", "credit"}, {"streamer", "korrin"}, {"viewer_account_id", lina["id"]},
                                 {"amount", c.amount}});
    EXPECT_EQ(refused["ok"], false) << c.amount.dump();
    EXPECT_EQ(refused["error"], c.error) << c.amount.dump();
    // A refusal with a known outcome must leave nothing waiting; otherwise the next case would get
    // the pending-operation error instead of its own.
    EXPECT_EQ(refused["blocked"], false);
    EXPECT_EQ(refused["pending"], json::array());
  }
  // A streamer the engine has no key for, and a tool asking outside its actions.
  EXPECT_EQ(viewer(engine, "points", {{"action", "search"}, {"streamer", "autre"}, {"prefix", ""}})["error"],
            "Aucune clé de l’API de points pour @autre.");
  // Sent without viewer(), which expects an ok reply: an action outside the tool's set is refused
  // at the request level, with a code.
  EXPECT_EQ(engine.request("viewer_admin", {{"action", "merge"}, {"tool", "points"}})["code"], "INVALID_REQUEST");
  // Read from the server itself, so it shows that none of the refused amounts landed.
  EXPECT_EQ(points_of(points.account("lina_dessine")), "170");
}

// The credit is committed before the server goes down, so sending it again as a new operation
// would give 220. The retry must end at 170.
TEST(ViewerAdmin, ACreditWhoseReplyIsLostIsPendingAndResumedOnce) {
  PointsServerFixture points;
  points.start({"--test-crash-after-commit", "credit"});
  EngineProcess engine(points.engine_dir());
  ASSERT_EQ(engine.request("set_settings", {{"api_url", points.api_url()}})["ok"], true);
  // The id is read now because account() needs a running server and the next credit brings this
  // one down.
  const std::string id = points.account("lina_dessine")["id"];

  const json lost = viewer(engine, "points",
                           {{"action", "credit"}, {"streamer", "korrin"}, {"viewer_account_id", id}, {"amount", "50"}});
  EXPECT_EQ(lost["ok"], false);
  EXPECT_EQ(lost["blocked"], true);
  ASSERT_EQ(lost["pending"].size(), 1u);
  const json pending = lost["pending"][0];
  EXPECT_EQ(pending["viewer"], "lina_dessine");
  EXPECT_EQ(pending["amount"], "50");
  EXPECT_EQ(pending["streamer"], "korrin");
  // Waiting for the exit shows that the server stopped by itself after the commit, before start()
  // replaces the process.
  ASSERT_TRUE(points.server().wait_exit(std::chrono::seconds(60)));

  // Same data folder and same port, without the crash option: the committed credit is still there,
  // and the address the engine holds stays valid.
  points.start();
  // Nothing new while one waits.
  const json second = viewer(engine, "points",
                             {{"action", "credit"}, {"streamer", "korrin"}, {"viewer_account_id", id}, {"amount", "5"}});
  // Had this credit of 5 gone through, the final balance would be 175 instead of 170.
  EXPECT_EQ(second["error"], "Un envoi est déjà en attente de vérification. Reprends-le ou annule-le d’abord.");
  // The retry gives only the operation id, not the viewer or the amount. The same id is what lets
  // the credit be reported as a duplicate instead of being added again.
  const json resumed = viewer(engine, "points", {{"action", "retry"}, {"operation_id", pending["operation_id"]}});
  ASSERT_EQ(resumed["ok"], true) << resumed.dump();
  EXPECT_EQ(resumed["result"]["duplicate"], true);
  EXPECT_EQ(resumed["result"]["points_balance"], "170");
  EXPECT_EQ(resumed["pending"], json::array());
  EXPECT_EQ(points_of(points.account("lina_dessine")), "170");
  // Once settled, the id is forgotten, so a second click on retry cannot send anything.
  EXPECT_EQ(viewer(engine, "points", {{"action", "retry"}, {"operation_id", pending["operation_id"]}})["error"],
            "Opération introuvable. Recharge la page.");
}

// The engine's copy of the key, as the streamer would replace it by hand.
void write_engine_key(PointsServerFixture& points, const std::string& key) {
  // The file must be read before the next statement opens it for writing, which empties it. The
  // certificate path is carried over so that only the key changes and a refusal can come from
  // nothing else. The temporary stream closes at the end of its statement, so the new content is
  // on disk before the next request.
  const json previous = json::parse(std::ifstream(points.engine_dir() / "points-api.json"));
  std::ofstream(points.engine_dir() / "points-api.json")
      << json{{"keys", {{"korrin", key}}}, {"ca_file", previous["ca_file"]}}.dump();
}

// Applied, answer lost, and the retry refused for a reason that says nothing
// about the operation (here the key): it must stay pending and blocking, or
// the next operation would be sent on top of one that already landed.
TEST(ViewerAdmin, AnOperationOfUnknownOutcomeStaysPendingWhateverItsRetryIsRefusedWith) {
  // Shared by the credit and the merge below: both must report the same refusal and stay pending.
  const std::string stays =
      "Clé de l’API de points refusée : l’opération reste en attente de vérification. Corrige la clé, puis "
      "reprends-la avec les mêmes choix.";
  PointsServerFixture points;
  points.start({"--test-crash-after-commit", "credit"});
  EngineProcess engine(points.engine_dir());
  ASSERT_EQ(engine.request("set_settings", {{"api_url", points.api_url()}})["ok"], true);
  const std::string lina = points.account("lina_dessine")["id"];
  const json lost = viewer(engine, "points",
                           {{"action", "credit"}, {"streamer", "korrin"}, {"viewer_account_id", lina}, {"amount", "50"}});
  ASSERT_EQ(lost["pending"].size(), 1u) << lost.dump();
  const std::string operation = lost["pending"][0]["operation_id"];
  ASSERT_TRUE(points.server().wait_exit(std::chrono::seconds(60)));
  // The crash is now armed for merges only, so the credit can be resumed normally and the later
  // merge loses its reply on the same server.
  points.start({"--test-crash-after-commit", "merge"});

  // Same length as kStreamerKey with other characters. The engine keeps running, so it has to pick
  // up the edited file without a restart.
  write_engine_key(points, std::string(48, 'w'));
  const json refused = viewer(engine, "points", {{"action", "retry"}, {"operation_id", operation}});
  EXPECT_EQ(refused["ok"], false);
  EXPECT_EQ(refused["error"], stays);
  EXPECT_EQ(refused["blocked"], true);
  EXPECT_EQ(refused["pending"].size(), 1u) << refused.dump();
  // Asked again through context, to check that the entry is still kept and not merely repeated in
  // the refusal.
  EXPECT_EQ(viewer(engine, "points", {{"action", "context"}})["pending"].size(), 1u);
  // Even a credit identical to the waiting one is refused. It would be a new operation and bring
  // the balance to 220.
  EXPECT_EQ(viewer(engine, "points", {{"action", "credit"}, {"streamer", "korrin"}, {"viewer_account_id", lina},
                                      {"amount", "50"}})["error"],
            "Un envoi est déjà en attente de vérification. Reprends-le ou annule-le d’abord.");

  write_engine_key(points, kStreamerKey);
  const json resumed = viewer(engine, "points", {{"action", "retry"}, {"operation_id", operation}});
  ASSERT_EQ(resumed["ok"], true) << resumed.dump();
  EXPECT_EQ(resumed["result"]["duplicate"], true);
  EXPECT_EQ(resumed["pending"], json::array());
  EXPECT_EQ(points_of(points.account("lina_dessine")), "170");

  // The same for a merge.
  const json plan = viewer(engine, "merge", {{"action", "preview"}, {"streamer", "korrin"}, {"first", "lina_dessine"},
                                             {"second", "lina_dessine_2"}});
  ASSERT_EQ(plan["ok"], true) << plan.dump();
  const std::string plan_id = plan["result"]["plan_id"];
  const json merge_lost = viewer(engine, "merge", {{"action", "merge"}, {"plan_id", plan_id}, {"preserve_id", lina},
                                                   {"final_username", "lina_dessine"}});
  ASSERT_EQ(merge_lost["pending_merges"].size(), 1u) << merge_lost.dump();
  ASSERT_TRUE(points.server().wait_exit(std::chrono::seconds(60)));
  points.start();
  write_engine_key(points, std::string(48, 'w'));
  // Only the plan is named: the preserved account and final name chosen in the first call are not
  // sent again.
  const json merge_refused = viewer(engine, "merge", {{"action", "retry_merge"}, {"plan_id", plan_id}});
  EXPECT_EQ(merge_refused["error"], stays);
  EXPECT_EQ(merge_refused["blocked"], true);
  EXPECT_EQ(merge_refused["pending_merges"].size(), 1u) << merge_refused.dump();
  write_engine_key(points, kStreamerKey);
  const json merged = viewer(engine, "merge", {{"action", "retry_merge"}, {"plan_id", plan_id}});
  ASSERT_EQ(merged["ok"], true) << merged.dump();
  EXPECT_EQ(merged["result"]["duplicate"], true);
  EXPECT_EQ(merged["pending_merges"], json::array());
  // The credited 170 plus the 30 of lina_dessine_2 gives 200. Merging twice or dropping the credit
  // would show here.
  EXPECT_EQ(points_of(points.account("lina_dessine")), "200");
}

TEST(ViewerAdmin, AnEngineKilledWhileACreditWaitsFindsItPendingAndResumesItOnce) {
  PointsServerFixture points;
  // Unlike the crash option, holding leaves the server running, so the test can watch the balance
  // while the engine still waits for its answer.
  points.start({"--test-hold-after-commit", "credit"});
  const std::string id = points.account("lina_dessine")["id"];
  {
    // The inner scope ends this engine before a second one is started on the same folder.
    EngineProcess engine(points.engine_dir());
    ASSERT_EQ(engine.request("set_settings", {{"api_url", points.api_url()}})["ok"], true);
    // viewer() would wait for a reply that is being held, so the request is only sent, and "tool"
    // is filled in by hand.
    engine.send_request("viewer_admin", {{"tool", "points"},
                                         {"action", "credit"},
                                         {"streamer", "korrin"},
                                         {"viewer_account_id", id},
                                         {"amount", "50"}});
    // The server has committed and holds its answer back.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The engine must not be killed before the commit: the credit might never have landed, and the
    // retry would then not be a duplicate.
    while (points_of(points.account("lina_dessine")) != "170" && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The loop also ends at its deadline, so this tells a commit from a timeout.
    ASSERT_EQ(points_of(points.account("lina_dessine")), "170");
    engine.kill();
  }
  points.start();
  // No settings are sent to this engine. The server address and the pending credit must both come
  // from what the first one left in the folder.
  EngineProcess engine(points.engine_dir());
  const json context = viewer(engine, "points", {{"action", "context"}});
  ASSERT_EQ(context["pending"].size(), 1u);
  const json resumed =
      viewer(engine, "points", {{"action", "retry"}, {"operation_id", context["pending"][0]["operation_id"]}});
  EXPECT_EQ(resumed["result"]["duplicate"], true);
  EXPECT_EQ(points_of(points.account("lina_dessine")), "170");
}

TEST(ViewerAdmin, CancellingAPendingCreditThatNeverLandedClosesIt) {
  PointsServerFixture points;
  points.start();
  // A pending entry as a crash before the request left would leave it.
  std::ofstream(points.engine_dir() / "viewer-operations.json")
      << json{{"credits",
               {{{"operation_id", "c-never-sent-0001"}, {"viewer", "lina_dessine"}, {"amount", "50"},
                 {"streamer", "korrin"}, {"account_id", points.account("lina_dessine")["id"]}}}},
              {"merges", json::array()}}
             .dump();
  EngineProcess engine(points.engine_dir());
  ASSERT_EQ(engine.request("set_settings", {{"api_url", points.api_url()}})["ok"], true);
  // The server has never seen this operation id, so cancelling must succeed without any credit to
  // undo, and the balance stays at its starting 120.
  const json cancelled = viewer(engine, "points", {{"action", "cancel_credit"}, {"operation_id", "c-never-sent-0001"}});
  ASSERT_EQ(cancelled["ok"], true) << cancelled.dump();
  EXPECT_EQ(cancelled["result"]["status"], "cancelled");
  EXPECT_EQ(cancelled["pending"], json::array());
  EXPECT_EQ(points_of(points.account("lina_dessine")), "120");
}

TEST(ViewerAdmin, MergeKeepsABackupCopyAndRefusesChangedOrDifferentChoices) {
  PointsServerFixture points;
  points.start({"--test-crash-after-commit", "merge"});
  EngineProcess engine(points.engine_dir());
  ASSERT_EQ(engine.request("set_settings", {{"api_url", points.api_url()}})["ok"], true);
  // Both accounts are captured before the merge, to be compared with the backup later.
  const json a = points.account("lina_dessine"), b = points.account("lina_dessine_2");

  const json self = viewer(engine, "merge", {{"action", "preview"}, {"streamer", "korrin"}, {"first", "lina_dessine"},
                                             {"second", "lina_dessine"}});
  EXPECT_EQ(self["error"], "Impossible de fusionner un compte avec lui-même.");

  const json plan = viewer(engine, "merge", {{"action", "preview"}, {"streamer", "korrin"}, {"first", "lina_dessine"},
                                             {"second", "lina_dessine_2"}});
  ASSERT_EQ(plan["ok"], true) << plan.dump();
  EXPECT_EQ(plan["result"]["names"], json({"lina_dessine", "lina_dessine_2"}));
  // 120 + 30, the sum of both accounts before anything is merged.
  EXPECT_EQ(plan["result"]["totals"]["points_balance"], "150");
  EXPECT_EQ(plan["result"]["accounts"][1]["attributes"]["Type de carte"], "Bronze");
  const std::string plan_id = plan["result"]["plan_id"];

  // "999" is neither of the two previewed accounts. The refusal must not use up the plan, since
  // the next call sends the same plan_id.
  EXPECT_EQ(viewer(engine, "merge", {{"action", "merge"}, {"plan_id", plan_id}, {"preserve_id", "999"},
                                     {"final_username", "lina_dessine"}})["error"],
            "Choix de fusion invalide.");
  // The second account is preserved under the first one's name, so the surviving id and the final
  // name come from different accounts.
  const json lost = viewer(engine, "merge", {{"action", "merge"}, {"plan_id", plan_id}, {"preserve_id", b["id"]},
                                             {"final_username", "lina_dessine"}});
  EXPECT_EQ(lost["blocked"], true);
  ASSERT_EQ(lost["pending_merges"].size(), 1u);
  EXPECT_EQ(lost["pending_merges"][0], json({{"plan_id", plan_id}, {"final_username", "lina_dessine"},
                                             {"streamer", "korrin"}}));
  ASSERT_TRUE(points.server().wait_exit(std::chrono::seconds(60)));
  points.start();
  // The merge already landed preserving b. Asking for a under the same plan must be refused, not
  // treated as a retry.
  EXPECT_EQ(viewer(engine, "merge", {{"action", "merge"}, {"plan_id", plan_id}, {"preserve_id", a["id"]},
                                     {"final_username", "lina_dessine"}})["error"],
            "Cette fusion est en attente avec d’autres choix. Reprends-la avec les mêmes choix.");

  const json resumed = viewer(engine, "merge", {{"action", "retry_merge"}, {"plan_id", plan_id}});
  ASSERT_EQ(resumed["ok"], true) << resumed.dump();
  EXPECT_EQ(resumed["result"]["duplicate"], true);
  EXPECT_EQ(resumed["result"]["username"], "lina_dessine");
  EXPECT_EQ(resumed["result"]["totals"]["points_balance"], "150");
  EXPECT_EQ(resumed["pending_merges"], json::array());
  EXPECT_EQ(points_of(points.account("lina_dessine")), "150");

  // The engine's copy of the backup sits in the folder the shell opens.
  const std::filesystem::path copy = resumed["result"]["backup_path"].get<std::string>();
  // Two levels up, because each copy lies in a subfolder of viewer-merges.
  EXPECT_EQ(copy.parent_path().parent_path(), points.engine_dir() / "viewer-merges");
  std::ifstream file(copy);
  const json saved = json::parse(file);
  // The backup holds the accounts as they were before the merge, in preview order, even though the
  // second was the one preserved.
  EXPECT_EQ(saved["accounts"][0], a);
  EXPECT_EQ(saved["accounts"][1], b);
  const json backups = viewer(engine, "merge", {{"action", "backups"}});
  EXPECT_EQ(backups["result"]["path"], (points.engine_dir() / "viewer-merges").string());
  // With the local copy deleted, the existence check below can pass only if the download writes it
  // again.
  std::filesystem::remove(copy);
  const json downloaded = viewer(engine, "merge", {{"action", "download_backup"}, {"streamer", "korrin"},
                                                   {"backup_id", resumed["result"]["backup_id"]}});
  EXPECT_EQ(downloaded["result"]["path"], copy.string());
  EXPECT_TRUE(std::filesystem::exists(copy));

  // Accounts changed after the preview: the merge is refused, nothing moves.
  const json c = points.account("max_du_76");
  const json next = viewer(engine, "merge", {{"action", "preview"}, {"streamer", "korrin"}, {"first", "max_du_76"},
                                             {"second", "zoe_ancien"}});
  ASSERT_EQ(next["ok"], true);
  // This single point makes the previewed accounts out of date while the plan is still held.
  ASSERT_EQ(viewer(engine, "points", {{"action", "credit"}, {"streamer", "korrin"}, {"viewer_account_id", c["id"]},
                                      {"amount", "1"}})["ok"],
            true);
  const json stale = viewer(engine, "merge", {{"action", "merge"}, {"plan_id", next["result"]["plan_id"]},
                                              {"preserve_id", c["id"]}, {"final_username", "max_du_76"}});
  EXPECT_EQ(stale["error"], "Les comptes ont changé depuis l’aperçu. Prévisualise à nouveau la fusion.");
  // Nothing was applied and the engine knows it, so this refusal leaves no pending entry, unlike a
  // lost reply.
  EXPECT_EQ(stale["pending_merges"], json::array());
  // The 1 is the credit made after the preview, and the account still answers to its own name.
  EXPECT_EQ(points_of(points.account("max_du_76")), "1");
}

}  // namespace
}  // namespace vey::test
