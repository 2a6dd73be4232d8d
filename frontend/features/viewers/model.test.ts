import { describe, expect, it } from "vitest";
import { fr } from "../../app/i18n/dictionaries";
import {
  CHOOSE_BOTH,
  MAX_RESULTS,
  NO_VIEWER_FOUND,
  OPERATION_FAILED,
  OUTSIDE_STUDIO,
  ViewerToolModel,
  estimatedBalance,
  formDisabled,
  mergeRequest,
  type Account,
  type MergePlan,
  type Phrase,
  type ViewerToolKind,
} from "./model";
import { AMOUNT_NOT_INTEGER } from "./numbers";
import { renderPhrase } from "./phrase";

type Reply = unknown;
type Script = (data: Record<string, unknown>) => Reply | Promise<Reply>;

/** Renders a phrase in French, failing when one of its texts is missing from the dictionary. */
function french(phrase: Phrase): string {
  return renderPhrase(
    phrase,
    (text, values) => {
      expect(Object.hasOwn(fr, text), `dictionary key ${JSON.stringify(text)}`).toBe(true);
      return values ? text.replace(/\{(\d+)\}/g, (_, slot: string) => values[Number(slot)]) : text;
    },
    "en",
  );
}

const envelope = (result: unknown, extra: Record<string, unknown> = {}) => ({
  ok: true,
  result,
  pending: [],
  pending_merges: [],
  warnings: [],
  blocked: false,
  ...extra,
});
const refusal = (error: string, extra: Record<string, unknown> = {}) => ({ ok: false, error, blocked: false, ...extra });

const account = (id: string, name: string, balance = "0", extra: Partial<Account> = {}): Account => ({
  id,
  viewer_username: name,
  username_retired: false,
  points_balance: balance,
  streamer: "korrin",
  ...extra,
});

/** An engine played by a script per action (a queue of answers or a function); every request is kept. */
function fakeEngine(answers: Record<string, Reply[] | Script>) {
  const sent: Record<string, unknown>[] = [];
  const send = async (data: Record<string, unknown>) => {
    sent.push(data);
    const answer = answers[String(data.action)];
    if (typeof answer === "function") return answer(data);
    if (!answer || answer.length === 0) throw `no answer for ${String(data.action)}`;
    const next = answer.length > 1 ? answer.shift() : answer[0];
    if (next instanceof Error) throw next.message;
    return next;
  };
  return { sent, send, actions: () => sent.map((data) => data.action) };
}

/** A reply the test releases when it wants. */
function deferred() {
  let resolve!: (value: Reply) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<Reply>((ok, fail) => {
    resolve = ok;
    reject = fail;
  });
  return { promise, resolve, reject };
}

async function started(kind: ViewerToolKind, answers: Record<string, Reply[] | Script>) {
  const engine = fakeEngine({ context: [envelope({ default_streamer: "korrin" })], ...answers });
  const model = new ViewerToolModel(kind, true, engine.send);
  model.activate();
  await model.initialize();
  return { model, engine, state: () => model.getState() };
}

const BIG = "9007199254741035"; // above 2^53

describe("starting", () => {
  it("loads the context once, takes the default streamer and stops being busy", async () => {
    const { state, engine } = await started("points", {});
    expect(engine.sent).toEqual([{ action: "context" }]);
    expect(state()).toMatchObject({ busy: false, blocked: false, streamer: "korrin", error: "" });
  });

  it("keeps a streamer already typed and waits for the request in flight", async () => {
    const slow = deferred();
    const engine = fakeEngine({ context: () => slow.promise });
    const model = new ViewerToolModel("merge", true, engine.send);
    model.activate();
    const first = model.initialize();
    model.setStreamer("nina");
    const second = model.initialize();
    expect(engine.sent).toHaveLength(1);
    slow.resolve(envelope({ default_streamer: "korrin" }));
    await Promise.all([first, second]);
    expect(engine.sent).toHaveLength(2);
    expect(model.getState().streamer).toBe("nina");
  });

  it("outside the studio sends nothing and says why", async () => {
    const engine = fakeEngine({});
    const model = new ViewerToolModel("points", false, engine.send);
    model.activate();
    expect(model.getState().busy).toBe(false);
    await model.initialize();
    expect(engine.sent).toEqual([]);
    expect(model.getState().error).toBe(OUTSIDE_STUDIO);
    expect(formDisabled(model.getState())).toBe(true);
  });

  it("drops a reply that arrives after the window went away", async () => {
    const slow = deferred();
    const engine = fakeEngine({ context: () => slow.promise });
    const model = new ViewerToolModel("points", true, engine.send);
    model.activate();
    const start = model.initialize();
    model.dispose();
    slow.resolve(envelope({ default_streamer: "korrin" }, { pending: [{ operation_id: "1", viewer: "a", amount: "5", streamer: "k" }] }));
    await start;
    expect(model.getState()).toMatchObject({ streamer: "", pending: [], busy: true });
  });
});

describe("reply envelope", () => {
  it.each([
    // previously blocked, reply, blocked after, error after
    [false, envelope([]), false, ""],
    [false, refusal("Compte viewer introuvable."), false, "Compte viewer introuvable."],
    [false, { ok: false }, false, OPERATION_FAILED],
    [false, refusal("Réponse perdue", { blocked: true }), true, "Réponse perdue"],
    [true, refusal("Toujours pas"), true, "Toujours pas"],
    [true, envelope([]), false, ""],
    [false, "not an envelope", false, OPERATION_FAILED],
  ])("blocked %s, reply %j → blocked %s", async (before, reply, blockedAfter, error) => {
    const { model, state } = await started("points", {
      context: [envelope({ default_streamer: "korrin" }, { blocked: before }), reply],
    });
    expect(state().blocked).toBe(before);
    await model.initialize();
    expect(state().blocked).toBe(blockedAfter);
    expect(state().error).toBe(error);
  });

  it("takes pending lists and warnings from each reply; absent means none", async () => {
    const pending = [{ operation_id: "op-1", viewer: "lina", amount: "50", streamer: "korrin" }];
    const { model, state } = await started("points", {
      context: [envelope({}, { pending, warnings: ["Attention"] }), { ok: true, result: {} }],
    });
    expect(state()).toMatchObject({ pending, warnings: ["Attention"] });
    expect(formDisabled(state())).toBe(true);
    await model.initialize();
    expect(state()).toMatchObject({ pending: [], warnings: [] });
  });

  it("sends nothing that moves points while blocked, but reloads and opens backups", async () => {
    const { model, engine } = await started("merge", {
      context: [envelope({ default_streamer: "korrin" }, { blocked: true }), envelope({})],
      backups: [envelope({ path: "/b" })],
      retry_merge: [envelope({})],
    });
    await model.resumeMerge({ plan_id: "m-1", final_username: "lina", streamer: "korrin" });
    await model.openBackups();
    expect(engine.actions()).toEqual(["context", "backups"]);
  });
});

describe("search", () => {
  it.each([
    [[account("1", "lina", BIG)], "1", ""],
    [[account("1", "lina"), account("2", "lina_2")], null, ""],
    [[], null, NO_VIEWER_FOUND],
  ])("with %j chooses %s", async (found, chosen, notice) => {
    const { model, state, engine } = await started("points", { search: [envelope(found)] });
    model.setQuery(0, "lin");
    await model.search(0);
    expect(engine.sent[1]).toEqual({ action: "search", streamer: "korrin", prefix: "lin" });
    expect(state().results[0]).toEqual(found);
    expect(state().selected[0]?.id ?? null).toBe(chosen);
    expect(state().notice).toBe(notice);
  });

  it("keeps at most 40 accounts and drops entries that are not accounts", async () => {
    const many = [...Array(45).keys()].map((i) => account(String(i), `v${i}`));
    const { model, state } = await started("points", { search: [envelope([{ nope: 1 }, ...many])] });
    await model.search(0);
    expect(state().results[0]).toHaveLength(MAX_RESULTS);
  });

  it("drops an answer that arrives after the query changed", async () => {
    const slow = deferred();
    const { model, state } = await started("merge", { search: () => slow.promise });
    model.setQuery(1, "li");
    const searching = model.search(1);
    model.setQuery(1, "lina");
    slow.resolve(envelope([account("1", "li")]));
    await searching;
    expect(state().results[1]).toEqual([]);
    expect(state().selected[1]).toBeNull();
  });
});

describe("points tool", () => {
  const pendingCredit = { operation_id: "op-7", viewer: "lina", amount: "50", streamer: "korrin" };

  async function withViewer(answers: Record<string, Reply[] | Script>, balance = BIG) {
    const tool = await started("points", { search: [envelope([account("17", "lina", balance)])], ...answers });
    await tool.model.search(0);
    return tool;
  }

  it("reviews an exact estimate above 2^53 and sends exactly what was reviewed", async () => {
    const { model, state, engine } = await withViewer({
      credit: [envelope({ duplicate: false, amount: "10", viewer_username: "lina", points_balance: "9007199254741045" })],
    });
    model.setAmount(" 10 ");
    model.reviewCredit();
    expect(state().review).toBe(true);
    expect(estimatedBalance(state())).toBe("9007199254741045");
    await model.confirmCredit();
    expect(engine.sent.at(-1)).toEqual({ action: "credit", streamer: "korrin", viewer_account_id: "17", amount: "10" });
    expect(french(state().notice)).toBe("Points ajoutés : +10 à @lina. Solde actuel : 9,007,199,254,741,045 points.");
    expect(state()).toMatchObject({ amount: "", review: false, selected: [null, null], results: [[], []] });
  });

  it.each([
    ["0", "Le montant doit être compris entre 1 et 9 223 372 036 854 775 807 points."],
    ["-3", AMOUNT_NOT_INTEGER],
    ["9223372036854775000", "Le nouveau solde dépasserait la capacité de stockage. Réduis le montant."],
  ])("refuses %s before sending", async (amount, error) => {
    const { model, state, engine } = await withViewer({});
    model.setAmount(amount);
    model.reviewCredit();
    expect(state()).toMatchObject({ review: false, error });
    await model.confirmCredit();
    expect(engine.actions()).toEqual(["context", "search"]);
  });

  it("editing the amount after the review sends nothing until reviewed again", async () => {
    const { model, state, engine } = await withViewer({ credit: [envelope({})] });
    model.setAmount("10");
    model.reviewCredit();
    model.setAmount("1000");
    await model.confirmCredit();
    expect(state().review).toBe(false);
    expect(engine.actions()).not.toContain("credit");
  });

  it("a lost reply blocks the form, reloads the pending list and resumes the same operation once", async () => {
    const { model, state, engine } = await withViewer(
      {
        context: [envelope({ default_streamer: "korrin" }), envelope({}, { pending: [pendingCredit] })],
        credit: [new Error("[IPC_TIMEOUT] Le moteur n’a pas répondu dans le délai prévu. Vérifie le résultat avant de recommencer.")],
        retry: [envelope({ duplicate: true, amount: "50", viewer_username: "lina", points_balance: "170" })],
      },
      "120",
    );
    model.setAmount("50");
    model.reviewCredit();
    await model.confirmCredit();
    expect(engine.actions()).toEqual(["context", "search", "credit", "context"]);
    expect(state()).toMatchObject({ busy: false, blocked: false, pending: [pendingCredit], review: false });
    expect(String(state().error)).toMatch(/^\[IPC_TIMEOUT\]/);
    expect(formDisabled(state())).toBe(true);

    model.resumeCredit(state().pending[0]);
    expect(state()).toMatchObject({ review: true, retry: pendingCredit });
    expect(estimatedBalance(state())).toBeNull();
    await model.confirmCredit();
    expect(engine.sent.slice(2).filter((data) => data.action !== "context")).toEqual([
      { action: "credit", streamer: "korrin", viewer_account_id: "17", amount: "50" },
      { action: "retry", operation_id: "op-7" },
    ]);
    expect(french(state().notice)).toBe(
      "Envoi déjà effectué, vérifié sans double crédit : +50 à @lina. Solde actuel : 170 points.",
    );
  });

  it("a reply that says the outcome is unknown keeps the form blocked until reloaded", async () => {
    const { model, state, engine } = await withViewer({
      credit: [refusal("Réponse de l’API perdue : l’opération est en attente de vérification. Reprends-la avec les mêmes choix.", { blocked: true, pending: [pendingCredit] })],
      retry: [envelope({ duplicate: true, amount: "50", viewer_username: "lina", points_balance: "170" })],
    }, "120");
    model.setAmount("50");
    model.reviewCredit();
    await model.confirmCredit();
    expect(state()).toMatchObject({ blocked: true, pending: [pendingCredit] });
    model.resumeCredit(pendingCredit);
    await model.confirmCredit();
    expect(engine.actions()).not.toContain("retry");
    await model.initialize(); // "Réessayer"
    model.resumeCredit(state().pending[0] ?? pendingCredit);
    await model.confirmCredit();
    expect(engine.actions().filter((action) => action === "retry")).toHaveLength(1);
  });

  it.each([
    [{ status: "cancelled" }, "Envoi annulé : les 50 points ne seront pas ajoutés à @lina."],
    [
      { status: "applied", credit: { viewer_username: "lina_new", amount: "50", points_balance: "170" } },
      "Envoi déjà effectué : 50 points ont été ajoutés à @lina_new. L’envoi en attente est clôturé ; les points restent crédités.",
    ],
  ])("cancelling a pending credit answered %j", async (result, notice) => {
    const { model, state, engine } = await started("points", {
      context: [envelope({ default_streamer: "korrin" }, { pending: [pendingCredit] })],
      cancel_credit: [envelope(result)],
    });
    model.askCancel(pendingCredit);
    expect(state().cancelling).toEqual(pendingCredit);
    await model.confirmCancel();
    expect(engine.sent.at(-1)).toEqual({ action: "cancel_credit", operation_id: "op-7" });
    expect(french(state().notice)).toBe(notice);
    expect(state()).toMatchObject({ cancelling: null, pending: [] });
  });

  it("a lost cancellation keeps the pending credit listed, and it can be cancelled again", async () => {
    const { model, state, engine } = await started("points", {
      context: [envelope({ default_streamer: "korrin" }, { pending: [pendingCredit] })],
      cancel_credit: [new Error("[IPC_TIMEOUT] perdu"), envelope({ status: "cancelled" })],
    });
    model.askCancel(pendingCredit);
    await model.confirmCancel();
    expect(state()).toMatchObject({ cancelling: null, pending: [pendingCredit], blocked: false });
    model.askCancel(state().pending[0]);
    await model.confirmCancel();
    expect(engine.actions()).toEqual(["context", "cancel_credit", "context", "cancel_credit"]);
    expect(french(state().notice)).toMatch(/^Envoi annulé/);
  });

  it("'Conserver l’envoi' sends nothing", async () => {
    const { model, state, engine } = await started("points", {
      context: [envelope({}, { pending: [pendingCredit] })],
    });
    model.askCancel(pendingCredit);
    model.keepCredit();
    await model.confirmCancel();
    expect(state().cancelling).toBeNull();
    expect(engine.actions()).toEqual(["context"]);
  });
});

describe("merge tool", () => {
  const counters = (points: string) => ({
    points_balance: points,
    likes_count: "1",
    coins_count: "2",
    comments_count: "3",
    tickets_count: "4",
  });
  const plan: MergePlan = {
    plan_id: "m-1",
    streamer: "korrin",
    accounts: [
      { ...account("1", "alpha", "9007199254740993"), counters: counters("9007199254740993"), attributes: { "Type de carte": "fire" } },
      { ...account("2", "beta", "42"), counters: counters("42"), attributes: { "Type de carte": "water" } },
    ],
    names: ["alpha", "beta"],
    totals: counters("9007199254741035"),
  };
  const merged = { duplicate: false, username: "alpha", totals: plan.totals, backup_id: "7", streamer: "korrin" };

  it.each([
    ["1", "alpha", { action: "merge", plan_id: "m-1", preserve_id: "1", final_username: "alpha" }],
    ["2", "beta", { action: "merge", plan_id: "m-1", preserve_id: "2", final_username: "beta" }],
    ["3", "alpha", null],
    ["1", "gamma", null],
    ["", "", null],
  ])("preserve %s and name %s make %j", (preserve, name, expected) => {
    expect(mergeRequest(plan, preserve, name)).toEqual(expected);
    expect(mergeRequest(null, "1", "alpha")).toBeNull();
  });

  it("refuses to preview with only one account chosen", async () => {
    const { model, state, engine } = await started("merge", { search: [envelope([account("1", "alpha")])] });
    await model.search(0);
    model.setQuery(1, "beta");
    await model.preview();
    expect(state().error).toBe(CHOOSE_BOTH);
    expect(engine.actions()).toEqual(["context", "search"]);
  });

  it("previews both chosen accounts, merges with the reviewed choices and names the backup", async () => {
    const { model, state, engine } = await started("merge", {
      search: [envelope([account("1", "alpha")]), envelope([account("2", "beta")])],
      preview: [envelope(plan)],
      merge: [envelope({ ...merged, backup_path: "/cfg/viewer-merges/korrin/7.json" })],
    });
    model.setQuery(0, "alpha");
    await model.search(0);
    model.setQuery(1, "beta");
    await model.search(1);
    await model.preview();
    expect(engine.sent.at(-1)).toEqual({
      action: "preview",
      streamer: "korrin",
      first: "alpha",
      second: "beta",
      first_id: "1",
      second_id: "2",
    });
    expect(state()).toMatchObject({ preserve: "1", finalUsername: "beta" });
    model.setPreserve("2");
    model.setFinalUsername("alpha");
    model.reviewMerge();
    await model.confirmMerge();
    expect(engine.sent.at(-1)).toEqual({ action: "merge", plan_id: "m-1", preserve_id: "2", final_username: "alpha" });
    expect(french(state().notice)).toBe(
      "Fusion terminée : @alpha. 9,007,199,254,741,035 points. Sauvegarde : /cfg/viewer-merges/korrin/7.json",
    );
    expect(state()).toMatchObject({ plan: null, review: false, selected: [null, null] });
  });

  it("a choice changed after the review closes it and sends nothing", async () => {
    const { model, engine } = await started("merge", { preview: [envelope(plan)], merge: [envelope(merged)] });
    model.setQuery(0, "alpha");
    model.setQuery(1, "beta");
    await model.preview();
    model.reviewMerge();
    model.setPreserve("2");
    await model.confirmMerge();
    expect(engine.actions()).not.toContain("merge");
  });

  it("resumes a pending merge by its plan, says it was verified, then downloads the backup", async () => {
    const { model, state, engine } = await started("merge", {
      context: [envelope({ default_streamer: "korrin" }, { pending_merges: [{ plan_id: "m-1", final_username: "alpha", streamer: "korrin" }] })],
      retry_merge: [envelope({ ...merged, duplicate: true })],
      download_backup: [envelope({ path: "/cfg/viewer-merges/korrin/7.json" })],
    });
    expect(formDisabled(state())).toBe(true);
    await model.resumeMerge(state().pendingMerges[0]);
    expect(engine.sent.at(-1)).toEqual({ action: "retry_merge", plan_id: "m-1" });
    expect(french(state().notice)).toBe(
      "Fusion déjà effectuée, vérifiée sans double fusion : @alpha. 9,007,199,254,741,035 points. Sauvegarde conservée sur le serveur.",
    );
    await model.downloadBackup();
    expect(engine.sent.at(-1)).toEqual({ action: "download_backup", backup_id: "7", streamer: "korrin" });
    expect(state().completedMerge?.backup_path).toBe("/cfg/viewer-merges/korrin/7.json");
    expect(french(state().notice)).toBe("Sauvegarde téléchargée : /cfg/viewer-merges/korrin/7.json");
  });

  it("a lost merge reply blocks, reloads and lists the pending merge", async () => {
    const pendingMerge = { plan_id: "m-1", final_username: "beta", streamer: "korrin" };
    const { model, state, engine } = await started("merge", {
      context: [envelope({ default_streamer: "korrin" }), envelope({}, { pending_merges: [pendingMerge] })],
      preview: [envelope(plan)],
      merge: [new Error("[ENGINE_STOPPED] Le moteur s’est arrêté.")],
    });
    model.setQuery(0, "alpha");
    model.setQuery(1, "beta");
    await model.preview();
    model.reviewMerge();
    await model.confirmMerge();
    expect(engine.actions()).toEqual(["context", "preview", "merge", "context"]);
    expect(state()).toMatchObject({ pendingMerges: [pendingMerge], plan: null, busy: false, error: "[ENGINE_STOPPED] Le moteur s’est arrêté." });
  });

  it("the shell's busy text becomes the error", async () => {
    const { model, state } = await started("merge", {});
    model.showBusyText("Attends la fin de l’opération de gestion viewers avant de fermer cette fenêtre.");
    expect(state().error).toBe("Attends la fin de l’opération de gestion viewers avant de fermer cette fenêtre.");
  });
});
