import { describe, expect, it, vi } from "vitest";
import { defaultSnapshot } from "./defaults";
import type { EngineEvent, Snapshot } from "./types";
import { applyEngineEvent } from "./useStudioModel";

// A window whose engine-event reader throws on every event.
function windowWithFailingReader() {
  let snapshot: Snapshot = defaultSnapshot;
  const seen = { closing: false, error: "" };
  const targets = {
    onEngineEvent: () => {
      throw new Error("reader broke");
    },
    setSnapshot: (next: Snapshot | ((current: Snapshot) => Snapshot)) => {
      snapshot = typeof next === "function" ? next(snapshot) : next;
    },
    setError: (error: string) => {
      seen.error = error;
    },
    setClosing: () => {
      seen.closing = true;
    },
  };
  return { targets, seen, snapshot: () => snapshot };
}

describe("applyEngineEvent with a reader that throws", () => {
  it.each<[string, EngineEvent, (w: ReturnType<typeof windowWithFailingReader>) => void]>([
    ["closing still closes", { kind: "closing" }, (w) => expect(w.seen.closing).toBe(true)],
    [
      "a snapshot is still taken",
      { kind: "snapshot", data: { ...defaultSnapshot, generation: 7 } },
      (w) => expect(w.snapshot().generation).toBe(7),
    ],
    [
      "an engine error still reaches the banner",
      { kind: "engine_error", code: "IPC_STOPPED", error: "Le moteur s’est arrêté." },
      (w) => {
        expect(w.seen.error).toBe("Le moteur s’est arrêté.");
        expect(w.snapshot().states.tiktok.status).toBe("error");
      },
    ],
  ])("%s", (_name, event, check) => {
    const spy = vi.spyOn(console, "error").mockImplementation(() => undefined);
    const w = windowWithFailingReader();
    expect(() => applyEngineEvent(event, w.targets)).not.toThrow();
    check(w);
    spy.mockRestore();
  });
});
