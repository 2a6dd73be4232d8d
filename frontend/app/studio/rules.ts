// Pure rules of the studio model: how engine events change the snapshot, what
// the sign-in state allows, and how session log entries are merged.
import type { Account, AuthState, EngineEvent, LiveSettings, LogEntry, Metrics, Snapshot } from "./types";

export const MAX_LOG_ENTRIES = 2500;

/**
 * The newer of two snapshots by the engine's generation.
 */
export function newerSnapshot(current: Snapshot, incoming: Snapshot): Snapshot {
  return incoming.generation >= current.generation ? incoming : current;
}

/**
 * The first snapshot's reply against what events may already have brought: the
 * newer state wins, but the log history is the reply's (an event carries only
 * the last few lines), joined with the lines the events added.
 */
export function firstSnapshot(current: Snapshot, reply: Snapshot): Snapshot {
  if (reply.generation >= current.generation) return reply;
  return { ...current, logs: mergeLogEntries(reply.logs ?? [], current.logs ?? []) };
}

export function reduceEngineEvent(snapshot: Snapshot, event: EngineEvent, unavailableText: string): Snapshot {
  switch (event.kind) {
    case "snapshot": {
      const next = event.data as Snapshot | undefined;
      if (!next || typeof next.generation !== "number") return snapshot;
      return newerSnapshot(snapshot, next);
    }
    case "metrics":
      return event.data ? { ...snapshot, metrics: event.data as Metrics } : snapshot;
    case "engine_error":
      return {
        ...snapshot,
        busy: false,
        session_active: false,
        states: { ...snapshot.states, tiktok: { status: "error", text: unavailableText } },
      };
    default:
      return snapshot;
  }
}

export type LiveAction = "signin" | "connect";

export interface AccountState {
  account: Account | null;
  hasTikTokIdentity: boolean;
  tiktokUsername: string;
  authBlocked: boolean;
  authBusy: boolean;
  liveAction: LiveAction;
}

const IDENTITY_STATUSES = new Set(["connected", "unavailable", "expired"]);

export function deriveAccountState(auth: AuthState): AccountState {
  const account = auth.account ?? null;
  const name = typeof account?.username === "string" ? account.username : "";
  const hasTikTokIdentity = name !== "" && IDENTITY_STATUSES.has(auth.status);
  const tiktokUsername = hasTikTokIdentity ? name.replace(/^@/, "") : "";
  return {
    account,
    hasTikTokIdentity,
    tiktokUsername,
    authBlocked: auth.status !== "connected" || tiktokUsername === "",
    authBusy: auth.status === "connecting",
    liveAction: !account || auth.status === "expired" ? "signin" : "connect",
  };
}

/**
 * The identity rule of the live settings draft: the user name is the signed-in
 * account's (none without one), and the sign-in's points address, when it gives
 * one, replaces the draft's.
 */
export function withIdentity(draft: LiveSettings, tiktokUsername: string, authApiUrl: string): LiveSettings {
  return { ...draft, username: tiktokUsername, ...(authApiUrl !== "" ? { api_url: authApiUrl } : {}) };
}

/**
 * The draft the first snapshot gives: its settings with its own sign-in state's
 * identity on top. A snapshot event may reach the window before the reply to the
 * first request; the identity must then still come from that reply's sign-in
 * state, not stay whatever the event left behind.
 */
export function firstDraft(snapshot: Snapshot): LiveSettings {
  return withIdentity(snapshot.settings, deriveAccountState(snapshot.auth).tiktokUsername, snapshot.auth.api_url ?? "");
}

/**
 * Joins log entries by id (a later copy replaces an earlier one), drops those at
 * or below the last clearing's watermark, and keeps the newest 2,500.
 */
export function mergeLogEntries(current: readonly LogEntry[], incoming: readonly LogEntry[], watermark = 0): LogEntry[] {
  const byId = new Map<number, LogEntry>();
  for (const entry of current) if (entry.id > watermark) byId.set(entry.id, entry);
  for (const entry of incoming) if (entry.id > watermark) byId.set(entry.id, entry);
  const merged = [...byId.values()].sort((a, b) => a.id - b.id);
  return merged.length > MAX_LOG_ENTRIES ? merged.slice(merged.length - MAX_LOG_ENTRIES) : merged;
}

export type LogLevel = "error" | "warning" | "success" | "info";

const LEVEL_WORDS: readonly [LogLevel, readonly string[]][] = [
  ["error", ["échec", "échou", "erreur", "error", "interrompu", "introuvable", "impossible", "refus", "absente", "indisponible"]],
  ["warning", ["⚠", "warning", "en attente", "conservé", "déconnect", "arrêt", "terminé"]],
  ["success", ["connecté", "listening", "prête", "enregistré", "lancé"]],
];

/** The level of a log line, read from the French text the engine wrote. */
export function logLevel(text: string): LogLevel {
  const lower = text.toLocaleLowerCase("fr");
  for (const [level, words] of LEVEL_WORDS) if (words.some((word) => lower.includes(word))) return level;
  return "info";
}

export interface StudioFlagsInput {
  snapshot: Snapshot;
  loading: boolean;
  closing: boolean;
  submitting: boolean;
  simulationActive: boolean;
}

export function studioFlags({ snapshot, loading, closing, submitting, simulationActive }: StudioFlagsInput) {
  const connected = snapshot.states.tiktok.status === "connected";
  const connecting = snapshot.states.tiktok.status === "connecting";
  const locked = loading || submitting || snapshot.busy || closing;
  const updateBlocked =
    locked || connected || connecting || snapshot.session_active || snapshot.simulation_mode === true || simulationActive;
  return { connected, connecting, locked, updateBlocked };
}
