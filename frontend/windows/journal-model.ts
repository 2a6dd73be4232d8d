// The journal window's own small model of the engine events: the session log
// above the last clearing's watermark, and whether a live session runs.
import { mergeLogEntries } from "../app/studio/rules";
import type { EngineEvent, LogEntry, Snapshot } from "../app/studio/types";

export interface JournalState {
  entries: LogEntry[];
  watermark: number;
  sessionActive: boolean;
  generation: number;
  loading: boolean;
  closing: boolean;
  error: string;
}

export type JournalAction =
  | { type: "event"; event: EngineEvent }
  | { type: "first-snapshot"; snapshot: Snapshot }
  | { type: "cleared"; watermark: number }
  | { type: "failed"; error: string }
  | { type: "set-error"; error: string };

export function initialJournalState(desktop: boolean): JournalState {
  return { entries: [], watermark: 0, sessionActive: false, generation: -1, loading: desktop, closing: false, error: "" };
}

function takeSnapshot(state: JournalState, snapshot: Snapshot | undefined): JournalState {
  if (!snapshot || typeof snapshot.generation !== "number" || snapshot.generation < state.generation) return state;
  return { ...state, generation: snapshot.generation, sessionActive: snapshot.states?.tiktok?.status === "connected" };
}

export function journalReducer(state: JournalState, action: JournalAction): JournalState {
  switch (action.type) {
    case "event": {
      const { event } = action;
      switch (event.kind) {
        case "logs":
          return { ...state, entries: mergeLogEntries(state.entries, (event.entries as LogEntry[]) ?? [], state.watermark) };
        case "snapshot":
          return takeSnapshot(state, event.data as Snapshot | undefined);
        case "engine_error":
          return { ...state, error: String(event.error ?? ""), sessionActive: false };
        case "engine_diagnostic":
          return { ...state, error: String(event.error ?? "") };
        case "closing":
          return { ...state, closing: true };
        default:
          return state;
      }
    }
    case "first-snapshot": {
      const taken = takeSnapshot(state, action.snapshot);
      return { ...taken, entries: mergeLogEntries(taken.entries, action.snapshot.logs ?? [], taken.watermark), loading: false };
    }
    case "cleared":
      return {
        ...state,
        watermark: action.watermark,
        entries: state.entries.filter((entry) => entry.id > action.watermark),
      };
    case "failed":
      return { ...state, loading: false, error: action.error };
    case "set-error":
      return { ...state, error: action.error };
  }
}

/** Lines listed for a search (matched on the text as shown) and the errors-only filter. */
export function filterEntries(
  entries: readonly LogEntry[],
  search: string,
  errorsOnly: boolean,
  shownText: (entry: LogEntry) => string,
  isError: (entry: LogEntry) => boolean,
): LogEntry[] {
  const needle = search.toLocaleLowerCase("fr");
  return entries.filter(
    (entry) =>
      (needle === "" || shownText(entry).toLocaleLowerCase("fr").includes(needle)) && (!errorsOnly || isError(entry)),
  );
}
