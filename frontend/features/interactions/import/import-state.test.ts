import { describe, expect, it } from "vitest";
import type { GameImportPreview, ImportMode, ProfileUpdateReview } from "../types";
import {
  changeName,
  changeTarget,
  chooseMode,
  initialImportState,
  ImportSession,
  submitLabel,
  submitRequest,
  type ImportState,
} from "./import-state";

const preview: GameImportPreview = {
  kind: "game",
  importId: "imp-1",
  gameName: "Balloon Party",
  suggestedName: "Balloon Party",
  gameProfiles: [{ name: "Existing game", gameVersion: "1.0.0" }],
  customProfiles: [{ name: "Custom", actionCount: 2 }],
};

const review = { reviewId: "rev-1", oldVersion: "1.0.0", newVersion: "2.0.0" } as ProfileUpdateReview;
const state = (over: Partial<ImportState>): ImportState => ({ ...initialImportState, ...over });

describe("import readiness and submit label", () => {
  it.each([
    ["no mode", state({ name: "x", target: "Custom" }), null],
    ["new, empty name", state({ mode: "new" }), null],
    ["new, blank name", state({ mode: "new", name: "   " }), null],
    ["new, named", state({ mode: "new", name: " Mine " }), "Importer"],
    ["merge, custom target", state({ mode: "merge", target: "Custom" }), "Fusionner"],
    ["merge, game profile typed", state({ mode: "merge", target: "Existing game" }), null],
    ["merge, prefix of a candidate", state({ mode: "merge", target: "Cust" }), null],
    ["update, game target", state({ mode: "update", target: "Existing game" }), "Vérifier les changements"],
    ["update, custom typed", state({ mode: "update", target: "Custom" }), null],
    ["update, reviewed", state({ mode: "update", target: "Existing game", review }), "Mettre à jour"],
  ])("%s", (_, given, label) => {
    expect(submitLabel(given, preview)).toBe(label);
  });

  it("clears what each change makes stale", () => {
    const reviewed = state({ mode: "update", target: "Existing game", review, error: "refusé", name: "n" });
    expect(chooseMode(reviewed, "merge")).toEqual(state({ mode: "merge", name: "n" }));
    expect(changeTarget(reviewed, "Other")).toEqual({ ...reviewed, target: "Other", review: null, error: "" });
    expect(changeName(reviewed, "m")).toEqual({ ...reviewed, name: "m", error: "" });
  });

  it("sends the trimmed name in every mode and the review id only after a review", () => {
    expect(submitRequest(state({ mode: "new", name: "  Mine " }), preview)).toEqual({
      operation: "interaction_import_commit",
      data: { importId: "imp-1", mode: "new", name: "Mine", target: "" },
    });
    expect(submitRequest(state({ mode: "update", target: "Existing game", name: " x " }), preview)).toEqual({
      operation: "interaction_import_update_preview",
      data: { importId: "imp-1", target: "Existing game" },
    });
    expect(submitRequest(state({ mode: "update", target: "Existing game", name: " x ", review }), preview)?.data).toEqual({
      importId: "imp-1",
      mode: "update",
      name: "x",
      target: "Existing game",
      reviewId: "rev-1",
    });
  });
});

/** A session whose engine answers are settled by the test. */
function session() {
  const sent: { operation: string; data: Record<string, string>; resolve(value: unknown): void; reject(error: unknown): void }[] = [];
  const imported: [unknown, ImportMode][] = [];
  let cancelled = 0;
  const states: ImportState[] = [];
  const run = new ImportSession(
    preview,
    (operation, data) => new Promise((resolve, reject) => sent.push({ operation, data, resolve, reject })),
    {
      onState: (next) => states.push(next),
      onImported: (model, mode) => imported.push([model, mode]),
      onCancelled: () => (cancelled += 1),
    },
  );
  return { run, sent, imported, states, cancelled: () => cancelled };
}

const flush = () => new Promise((done) => setTimeout(done, 0));

describe("import session", () => {
  it("previews an update, then commits it with the review", async () => {
    const { run, sent, imported } = session();
    run.chooseMode("update");
    run.changeTarget("Existing game");
    void run.submit();
    expect(run.state.busy).toBe(true);
    sent[0].resolve(review);
    await flush();
    expect(run.state).toMatchObject({ busy: false, review });
    expect(imported).toEqual([]);
    void run.submit();
    expect(sent[1].operation).toBe("interaction_import_commit");
    sent[1].resolve({ selected: "Existing game", rows: [] });
    await flush();
    expect(imported).toEqual([[{ selected: "Existing game", rows: [] }, "update"]]);
  });

  it("ignores a submit and a cancel while a request is in flight, and a submit when not ready", async () => {
    const { run, sent } = session();
    void run.submit();
    run.chooseMode("new");
    void run.submit();
    expect(sent).toEqual([]);
    run.changeName("Mine");
    void run.submit();
    void run.submit();
    void run.cancel();
    run.chooseMode("merge");
    expect(sent.map((entry) => entry.operation)).toEqual(["interaction_import_commit"]);
    expect(run.state.mode).toBe("new");
    sent[0].reject("[ENGINE_REJECTED] Ce nom existe déjà.");
    await flush();
    expect(run.state).toMatchObject({ busy: false, error: "[ENGINE_REJECTED] Ce nom existe déjà." });
    run.changeName("Other");
    expect(run.state.error).toBe("");
    void run.submit();
    expect(sent).toHaveLength(2);
  });

  it("drops the review when the commit after it fails", async () => {
    const { run, sent } = session();
    run.chooseMode("update");
    run.changeTarget("Existing game");
    void run.submit();
    sent[0].resolve(review);
    await flush();
    void run.submit();
    sent[1].reject(new Error("La version a changé."));
    await flush();
    expect(run.state).toMatchObject({ review: null, error: "La version a changé.", busy: false });
    void run.submit();
    expect(sent[2].operation).toBe("interaction_import_update_preview");
  });

  it("cancels through the engine, and keeps the dialog with the error when that fails", async () => {
    const { run, sent, cancelled } = session();
    void run.cancel();
    expect(sent[0]).toMatchObject({ operation: "interaction_import_cancel", data: { importId: "imp-1" } });
    sent[0].reject("[IPC_TIMEOUT] Le moteur n’a pas répondu.");
    await flush();
    expect(cancelled()).toBe(0);
    expect(run.state).toMatchObject({ busy: false, error: "[IPC_TIMEOUT] Le moteur n’a pas répondu." });
    void run.cancel();
    sent[1].resolve(null);
    await flush();
    expect(cancelled()).toBe(1);
  });

  it("drops every reply that arrives after the dialog closed", async () => {
    const { run, sent, imported, states, cancelled } = session();
    run.chooseMode("new");
    run.changeName("Mine");
    void run.submit();
    const seen = states.length;
    run.close();
    sent[0].resolve({ selected: "Mine", rows: [] });
    await flush();
    expect(imported).toEqual([]);
    expect(states).toHaveLength(seen);

    const other = session();
    void other.run.cancel();
    other.run.close();
    other.sent[0].resolve(null);
    await flush();
    expect(other.cancelled()).toBe(0);
    expect(cancelled()).toBe(0);
  });
});
