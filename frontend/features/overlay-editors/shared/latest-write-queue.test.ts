import { describe, expect, it, vi } from "vitest";
import { LatestWriteQueue } from "./latest-write-queue";

/** A write function whose calls wait until the test settles them. */
function heldWrites() {
  const calls: { value: string; resolve: () => void; reject: (error: unknown) => void }[] = [];
  const write = (value: string) =>
    new Promise<void>((resolve, reject) => {
      calls.push({ value, resolve, reject });
    });
  return { calls, write };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
const outcome = (completion: Promise<boolean>) => completion.then((written) => written, (error: unknown) => `failed: ${String(error)}`);

describe("LatestWriteQueue", () => {
  it("writes the first value, then only the newest of those submitted meanwhile", async () => {
    const { calls, write } = heldWrites();
    const queue = new LatestWriteQueue(write);
    const first = outcome(queue.submit("a"));
    const second = outcome(queue.submit("b"));
    const third = outcome(queue.submit("c"));
    expect(calls.map((call) => call.value)).toEqual(["a"]);
    expect(await second).toBe(false);
    calls[0].resolve();
    // "a" finished after newer submits: written, yet not the newest.
    expect(await first).toBe(false);
    await settle();
    expect(calls.map((call) => call.value)).toEqual(["a", "c"]);
    calls[1].resolve();
    expect(await third).toBe(true);
  });

  it("a failed older write fails its own submit and the newer value is still written", async () => {
    const { calls, write } = heldWrites();
    const queue = new LatestWriteQueue(write);
    const first = outcome(queue.submit("a"));
    const second = outcome(queue.submit("b"));
    calls[0].reject("Écriture refusée.");
    expect(await first).toBe("failed: Écriture refusée.");
    await settle();
    expect(calls.map((call) => call.value)).toEqual(["a", "b"]);
    calls[1].resolve();
    expect(await second).toBe(true);
  });

  it("a failure of the newest write fails only that submit, and the queue keeps going", async () => {
    const { calls, write } = heldWrites();
    const queue = new LatestWriteQueue(write);
    const first = outcome(queue.submit("a"));
    calls[0].reject("Hors ligne.");
    expect(await first).toBe("failed: Hors ligne.");
    const again = outcome(queue.submit("a"));
    await settle();
    calls[1].resolve();
    expect(await again).toBe(true);
  });

  it("a slider dragged for 10 s: one write at a time, each the newest value, the last one the final value", async () => {
    vi.useFakeTimers();
    try {
      let inFlight = 0;
      let mostInFlight = 0;
      const written: number[] = [];
      const queue = new LatestWriteQueue(async (value: number) => {
        inFlight += 1;
        mostInFlight = Math.max(mostInFlight, inFlight);
        await new Promise((resolve) => setTimeout(resolve, 120));
        written.push(value);
        inFlight -= 1;
      });
      // One input event every 16 ms for 10 s.
      const completions: Promise<boolean>[] = [];
      for (let value = 0; value < 625; value += 1) {
        completions.push(queue.submit(value));
        await vi.advanceTimersByTimeAsync(16);
      }
      await vi.advanceTimersByTimeAsync(1_000);
      const results = await Promise.all(completions);
      expect(mostInFlight).toBe(1);
      expect(written.at(-1)).toBe(624);
      expect(written.length).toBeLessThanOrEqual(Math.ceil(10_000 / 120) + 1);
      expect([...written].sort((a, b) => a - b)).toEqual(written);
      expect(results.at(-1)).toBe(true);
      expect(results.slice(0, -1).every((result) => result === false)).toBe(true);
    } finally {
      vi.useRealTimers();
    }
  });
});
