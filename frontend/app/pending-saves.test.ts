import { afterEach, describe, expect, it, vi } from "vitest";
import { flushPendingSaves, registerPendingSave } from "./pending-saves";

const removers: (() => void)[] = [];
const register = (flush: () => Promise<unknown>) => {
  const remove = registerPendingSave(flush);
  removers.push(remove);
  return remove;
};

afterEach(() => {
  removers.splice(0).forEach((remove) => remove());
  vi.useRealTimers();
});

describe("pending-save registry", () => {
  it("starts every flush at once and waits for the slowest", async () => {
    vi.useFakeTimers();
    const started: string[] = [];
    let finishSlow!: () => void;
    register(async () => void started.push("fast"));
    register(() => {
      started.push("slow");
      return new Promise<void>((resolve) => (finishSlow = resolve));
    });
    let done = false;
    const flushing = flushPendingSaves().then(() => (done = true));
    expect(started).toEqual(["fast", "slow"]);
    await vi.advanceTimersByTimeAsync(5_000);
    expect(done).toBe(false);
    finishSlow();
    await flushing;
    expect(done).toBe(true);
  });

  it.each([
    ["a failing flush fails with its own error", () => Promise.reject("Sauvegarde refusée."), 0, "Sauvegarde refusée."],
    ["a flush that throws at once fails the same way", () => { throw "Cassé."; }, 0, "Cassé."],
    ["a flush still running after 20 s times out", () => new Promise(() => undefined), 20_000, "Attends la sauvegarde des modifications avant l’installation."],
  ] as const)("%s", async (_name, flush, wait, text) => {
    vi.useFakeTimers();
    register(async () => undefined);
    register(flush as () => Promise<unknown>);
    const outcome = flushPendingSaves().then(() => "resolved", (error: unknown) => error);
    await vi.advanceTimersByTimeAsync(wait);
    expect(await outcome).toBe(text);
  });

  it("does not time out one millisecond early, and forgets removed flushes", async () => {
    vi.useFakeTimers();
    const remove = register(() => new Promise(() => undefined));
    let settled = false;
    void flushPendingSaves().catch(() => undefined).finally(() => (settled = true));
    await vi.advanceTimersByTimeAsync(19_999);
    expect(settled).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(settled).toBe(true);
    remove();
    await expect(flushPendingSaves()).resolves.toBeUndefined();
  });
});
