import { describe, expect, it } from "vitest";
import { defaultSnapshot } from "../app/studio/defaults";
import type { LogEntry, Snapshot } from "../app/studio/types";
import { filterEntries, initialJournalState, journalReducer, type JournalAction } from "./journal-model";

const entry = (id: number, text = `ligne ${id}`): LogEntry => ({ id, time: "2026-10-12T12:00:00Z", text });
const snap = (generation: number, status: "connected" | "idle", logs: LogEntry[] = []): Snapshot => ({
  ...defaultSnapshot,
  generation,
  logs,
  states: { ...defaultSnapshot.states, tiktok: { status, text: "" } },
});

function run(actions: JournalAction[]) {
  return actions.reduce(journalReducer, initialJournalState(true));
}

describe("journal model", () => {
  it("drops late entries at or below the clearing's watermark", () => {
    const state = run([
      { type: "first-snapshot", snapshot: snap(1, "idle", [entry(1), entry(2), entry(3)]) },
      { type: "cleared", watermark: 3 },
      { type: "event", event: { kind: "logs", entries: [entry(2), entry(3), entry(4)] } },
    ]);
    expect(state.entries.map((e) => e.id)).toEqual([4]);
    expect(state.loading).toBe(false);
  });

  it("follows the session from snapshots that are not older", () => {
    const state = run([
      { type: "event", event: { kind: "snapshot", data: snap(4, "connected") } },
      { type: "event", event: { kind: "snapshot", data: snap(3, "idle") } },
    ]);
    expect(state.sessionActive).toBe(true);
    const after = journalReducer(state, { type: "event", event: { kind: "engine_error", error: "Moteur arrêté" } });
    expect(after).toMatchObject({ sessionActive: false, error: "Moteur arrêté" });
  });

  it("merges the first reply's logs whatever the generation seen", () => {
    const state = run([
      { type: "event", event: { kind: "snapshot", data: snap(9, "connected") } },
      { type: "first-snapshot", snapshot: snap(2, "idle", [entry(5)]) },
    ]);
    expect(state.entries.map((e) => e.id)).toEqual([5]);
    expect(state.sessionActive).toBe(true);
  });

  it("filters on the shown text and on the error level", () => {
    const list = [entry(1, "Connecté à @lea"), entry(2, "Échec du relais"), entry(3, "Erreur du relais")];
    const shown = (e: LogEntry) => e.text.replace("relais", "relay");
    const isError = (e: LogEntry) => e.id !== 1;
    expect(filterEntries(list, "RELAY", false, shown, isError).map((e) => e.id)).toEqual([2, 3]);
    expect(filterEntries(list, "", true, shown, isError).map((e) => e.id)).toEqual([2, 3]);
    expect(filterEntries(list, "échec", true, shown, isError).map((e) => e.id)).toEqual([2]);
  });
});
