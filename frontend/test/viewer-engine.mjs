// A fake engine for the viewer-tool windows, installed into the page before the
// app loads (it answers the fake shell's "viewer_request").
/**
 * An engine's viewer_admin played in the page, as window.__viewerEngine:
 * `lose` names an action whose next reply is lost after it took effect (or,
 * for "cancel_credit!", before it took effect).
 */
export function installViewerEngine() {
  const counters = (points, likes) => ({
    points_balance: points,
    likes_count: likes,
    coins_count: "3",
    comments_count: "4",
    tickets_count: "1",
  });
  const accounts = [
    { id: "1", viewer_username: "alpha", username_retired: false, tiktok_user_id: "9007199254740993", points_balance: "9007199254741035", attributes: { "Type de carte": "fire" }, likes: "10" },
    { id: "2", viewer_username: "beta", username_retired: true, points_balance: "0", attributes: { "Type de carte": "water" }, likes: "5" },
    ...Array.from({ length: 45 }, (_, i) => ({ id: String(100 + i), viewer_username: `v${String(i).padStart(2, "0")}`, username_retired: false, points_balance: "1", attributes: {}, likes: "0" })),
  ];
  const engine = {
    lose: "",
    pending: [],
    pendingMerges: [],
    applied: new Map(),
    merges: 0,
    nextOperation: 1,
    plans: new Map(),
    accounts,
  };
  window.__viewerEngine = engine;
  const shown = (a) => {
    const out = { id: a.id, viewer_username: a.viewer_username, username_retired: a.username_retired, points_balance: a.points_balance, streamer: "korrin" };
    if (a.tiktok_user_id) out.tiktok_user_id = a.tiktok_user_id;
    return out;
  };
  const envelope = (extra) => ({ ok: true, pending: engine.pending, pending_merges: engine.pendingMerges, warnings: [], blocked: false, ...extra });
  const lost = (action) => {
    if (engine.lose !== action) return false;
    engine.lose = "";
    return true;
  };
  const LOST = "[IPC_TIMEOUT] Le moteur n’a pas répondu dans le délai prévu. Vérifie le résultat avant de recommencer.";
  const creditResult = (operation, duplicate) => ({
    duplicate,
    amount: operation.amount,
    viewer_username: operation.viewer,
    points_balance: operation.balanceAfter,
  });
  const applyCredit = (operation) => {
    const account = accounts.find((a) => a.id === operation.accountId);
    account.points_balance = (BigInt(account.points_balance) + BigInt(operation.amount)).toString();
    operation.balanceAfter = account.points_balance;
    engine.applied.set(operation.operation_id, operation);
  };
  const mergeResult = (plan, duplicate) => ({
    duplicate,
    username: plan.final,
    totals: plan.totals,
    backup_id: "7",
    streamer: "korrin",
  });

  window.__fakeHandlers = {
    viewer_request: async ({ data }) => {
      await new Promise((done) => setTimeout(done, 30));
      switch (data.action) {
        case "context":
          return envelope({ result: { default_streamer: "korrin" } });
        case "search":
          return envelope({ result: accounts.filter((a) => a.viewer_username.startsWith(data.prefix)).slice(0, 40).map(shown) });
        case "preview": {
          const [a, b] = [data.first_id, data.second_id].map((id) => accounts.find((x) => x.id === id));
          const plan = {
            plan_id: `m-${engine.plans.size + 1}`,
            streamer: "korrin",
            accounts: [a, b].map((x) => ({ ...shown(x), counters: counters(x.points_balance, x.likes), attributes: x.attributes })),
            names: [a.viewer_username, b.viewer_username],
            totals: Object.fromEntries(
              Object.entries(counters(a.points_balance, a.likes)).map(([key, value]) => [
                key,
                (BigInt(value) + BigInt(counters(b.points_balance, b.likes)[key])).toString(),
              ]),
            ),
          };
          engine.plans.set(plan.plan_id, plan);
          return envelope({ result: plan });
        }
        case "merge": {
          const plan = engine.plans.get(data.plan_id);
          plan.final = data.final_username;
          plan.preserve = data.preserve_id;
          engine.merges += 1;
          if (lost("merge")) {
            engine.pendingMerges = [{ plan_id: plan.plan_id, final_username: plan.final, streamer: "korrin" }];
            throw LOST;
          }
          return envelope({ result: { ...mergeResult(plan, false), backup_path: "/home/lea/.tiktoklive_app/viewer-merges/korrin/7.json" } });
        }
        case "retry_merge": {
          const plan = engine.plans.get(data.plan_id);
          engine.pendingMerges = [];
          return envelope({ result: mergeResult(plan, true) });
        }
        case "download_backup":
          return envelope({ result: { path: `/home/lea/.tiktoklive_app/viewer-merges/korrin/${data.backup_id}.json` } });
        case "backups":
          return envelope({ result: { path: "/home/lea/.tiktoklive_app/viewer-merges" } });
        case "credit": {
          const account = accounts.find((a) => a.id === data.viewer_account_id);
          const operation = { operation_id: `op-${engine.nextOperation++}`, viewer: account.viewer_username, amount: data.amount, streamer: "korrin", accountId: account.id };
          if (lost("credit-unapplied")) {
            engine.pending = [...engine.pending, operation];
            throw LOST;
          }
          applyCredit(operation);
          if (lost("credit")) {
            engine.pending = [...engine.pending, operation];
            throw LOST;
          }
          return envelope({ result: creditResult(operation, false) });
        }
        case "retry": {
          const operation = engine.pending.find((p) => p.operation_id === data.operation_id);
          const duplicate = engine.applied.has(operation.operation_id);
          if (!duplicate) applyCredit(operation);
          engine.pending = engine.pending.filter((p) => p !== operation);
          return envelope({ result: creditResult(operation, duplicate) });
        }
        case "cancel_credit": {
          if (lost("cancel_credit!")) throw LOST;
          const operation = engine.pending.find((p) => p.operation_id === data.operation_id);
          engine.pending = engine.pending.filter((p) => p !== operation);
          if (engine.applied.has(operation.operation_id)) {
            return envelope({ result: { status: "applied", credit: { viewer_username: operation.viewer, amount: operation.amount, points_balance: operation.balanceAfter } } });
          }
          engine.applied.set(operation.operation_id, "cancelled");
          return envelope({ result: { status: "cancelled" } });
        }
        default:
          throw `[INVALID_REQUEST] ${data.action}`;
      }
    },
  };
}
