import { describe, expect, it } from "vitest";
import { singleFlight } from "./overlay-profiles";

function deferredRuns() {
  const runs: { resolve(value: number): void; reject(error: string): void }[] = [];
  const run = () =>
    new Promise<number>((resolve, reject) => {
      runs.push({ resolve, reject });
    });
  return { runs, run };
}

const tick = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("singleFlight", () => {
  it("runs one request and queues exactly one refresh for every later caller", async () => {
    const { runs, run } = deferredRuns();
    const request = singleFlight(run);
    const first = request();
    const second = request();
    const third = request();
    await tick();
    expect(runs).toHaveLength(1);
    expect(second).toBe(third);
    runs[0].resolve(1);
    await expect(first).resolves.toBe(1);
    await tick();
    expect(runs).toHaveLength(2);
    const fourth = request();
    expect(fourth).not.toBe(second);
    runs[1].resolve(2);
    await expect(second).resolves.toBe(2);
    await tick();
    expect(runs).toHaveLength(3);
    runs[2].resolve(3);
    await expect(fourth).resolves.toBe(3);
  });

  it("starts the queued request after a failure too", async () => {
    const { runs, run } = deferredRuns();
    const request = singleFlight(run);
    const first = request();
    const second = request();
    await tick();
    runs[0].reject("Moteur indisponible");
    await expect(first).rejects.toBe("Moteur indisponible");
    await tick();
    runs[1].resolve(7);
    await expect(second).resolves.toBe(7);
    await tick();
    const later = request();
    await tick();
    expect(runs).toHaveLength(3);
    runs[2].resolve(8);
    await expect(later).resolves.toBe(8);
  });
});
