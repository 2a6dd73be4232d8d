import { describe, expect, it } from "vitest";
import { defaultSnapshot } from "./defaults";
import { deriveAccountState, firstSnapshot, logLevel, mergeLogEntries, reduceEngineEvent, studioFlags } from "./rules";
import type { AuthState, LogEntry, Snapshot } from "./types";

const at = (generation: number, marker: string): Snapshot => ({ ...defaultSnapshot, generation, marker });

describe("reduceEngineEvent", () => {
  it("keeps the newest generation: 5, 4, 5 ends on the second 5", () => {
    const first = at(5, "first");
    const older = at(4, "older");
    const second = at(5, "second");
    let model = reduceEngineEvent(defaultSnapshot, { kind: "snapshot", data: first }, "x");
    model = reduceEngineEvent(model, { kind: "snapshot", data: older }, "x");
    expect(model).toBe(first);
    model = reduceEngineEvent(model, { kind: "snapshot", data: second }, "x");
    expect(model).toBe(second);
  });

  it("keeps a snapshot event that overtook the first snapshot's reply", () => {
    // The engine changed (a game joined) between answering the first request
    // and the page receiving that answer.
    // The event carries only its last log lines; the reply, the history.
    const line = (id: number): LogEntry => ({ id, text: `line ${id}`, time: "" }) as LogEntry;
    const event = { ...at(7, "event"), logs: [line(3), line(4)] };
    const reply = { ...at(6, "reply"), logs: [line(1), line(2), line(3)] };
    const model = reduceEngineEvent(defaultSnapshot, { kind: "snapshot", data: event }, "x");
    const kept = firstSnapshot(model, reply);
    expect(kept.marker).toBe("event");
    expect(kept.logs?.map((entry) => entry.id)).toEqual([1, 2, 3, 4]);
    expect(firstSnapshot(defaultSnapshot, reply)).toBe(reply);
  });

  it("replaces the metrics", () => {
    const metrics = { events: 1, likes: 2, comments: 3, gifts: 4, follows: 5, joins: 6, shares: 7 };
    const next = reduceEngineEvent(defaultSnapshot, { kind: "metrics", data: metrics }, "x");
    expect(next.metrics).toEqual(metrics);
    expect(next.generation).toBe(defaultSnapshot.generation);
  });

  it("ends a live session at once on an engine error", () => {
    const live: Snapshot = {
      ...defaultSnapshot,
      busy: true,
      session_active: true,
      states: { ...defaultSnapshot.states, tiktok: { status: "connected", text: "Connecté à @lea" } },
    };
    const next = reduceEngineEvent(live, { kind: "engine_error", code: "IPC_STOPPED", error: "…" }, "Engine unavailable");
    expect(next.busy).toBe(false);
    expect(next.session_active).toBe(false);
    expect(next.states.tiktok).toEqual({ status: "error", text: "Engine unavailable" });
    expect(next.states.websocket).toBe(live.states.websocket);
  });

  it.each(["logs", "tts_chat", "ready", "engine_diagnostic", "closing"])("ignores %s", (kind) => {
    expect(reduceEngineEvent(defaultSnapshot, { kind, data: at(9, "x") }, "x")).toBe(defaultSnapshot);
  });
});

describe("deriveAccountState", () => {
  const account = (username: string | null) => ({ display_name: "Léa", username, avatar_url: null });
  const auth = (status: string, username: string | null = "lea"): AuthState => ({
    status,
    message: "",
    account: username === null ? null : account(username),
  });

  it.each([
    // status, user name, identity, tiktokUsername, authBlocked, authBusy, liveAction
    ["connected", "@lea", true, "lea", false, false, "connect"],
    ["connected", "@@lea", true, "@lea", false, false, "connect"],
    ["expired", "lea", true, "lea", true, false, "signin"],
    ["unavailable", "lea", true, "lea", true, false, "connect"],
    ["error", "lea", false, "", true, false, "connect"],
    ["connecting", "lea", false, "", true, true, "connect"],
    ["connected", "", false, "", true, false, "connect"],
    ["signed_out", null, false, "", true, false, "signin"],
    ["connecting", null, false, "", true, true, "signin"],
  ] as const)("%s with %s", (status, username, identity, name, blocked, busy, action) => {
    const state = deriveAccountState(auth(status, username));
    expect(state).toMatchObject({
      hasTikTokIdentity: identity,
      tiktokUsername: name,
      authBlocked: blocked,
      authBusy: busy,
      liveAction: action,
    });
  });
});

describe("mergeLogEntries", () => {
  const entries = (from: number, to: number, text = "t"): LogEntry[] =>
    Array.from({ length: to - from + 1 }, (_, i) => ({ id: from + i, time: "2026-01-01T00:00:00Z", text }));

  it("keeps the newest 2,500: 2,400 kept and 200 new leaves ids from the 101st on", () => {
    const merged = mergeLogEntries(entries(1, 2400), entries(2401, 2600));
    expect(merged).toHaveLength(2500);
    expect(merged[0].id).toBe(101);
    expect(merged.at(-1)?.id).toBe(2600);
  });

  it("replaces an entry with the same id and sorts by id", () => {
    const merged = mergeLogEntries(
      [
        { id: 3, time: "a", text: "old" },
        { id: 1, time: "a", text: "one" },
      ],
      [
        { id: 2, time: "b", text: "two" },
        { id: 3, time: "b", text: "new" },
      ],
    );
    expect(merged.map((entry) => [entry.id, entry.text])).toEqual([
      [1, "one"],
      [2, "two"],
      [3, "new"],
    ]);
  });

  it("never brings back entries at or below the watermark", () => {
    expect(mergeLogEntries(entries(1, 5), entries(3, 8), 6).map((entry) => entry.id)).toEqual([7, 8]);
  });
});

describe("logLevel", () => {
  it.each([
    ["Déconnecté / live terminé", "warning"],
    ["Connecté à @lea", "success"],
    ["Connexion au live de @lea impossible : aucun service TikTok n’est accessible depuis cet ordinateur.", "error"],
    ["ÉCHEC du relais", "error"],
    ["Réponse REFUSÉE", "error"],
    ["Serveur de simulation en attente", "warning"],
    ["⚠ quota", "warning"],
    ["Réglages enregistrés.", "success"],
    ["Relay listening on 8080", "success"],
    ["Message de @ami : coucou", "info"],
  ])("%s is %s", (text, level) => {
    expect(logLevel(text)).toBe(level);
  });
});

describe("studioFlags", () => {
  it("locks while closing and blocks updates during a simulation", () => {
    const base = { snapshot: defaultSnapshot, loading: false, closing: false, submitting: false, simulationActive: false };
    expect(studioFlags(base)).toEqual({ connected: false, connecting: false, locked: false, updateBlocked: false });
    expect(studioFlags({ ...base, closing: true }).locked).toBe(true);
    expect(studioFlags({ ...base, simulationActive: true })).toMatchObject({ locked: false, updateBlocked: true });
    expect(studioFlags({ ...base, snapshot: { ...defaultSnapshot, simulation_mode: true } }).updateBlocked).toBe(true);
  });
});
