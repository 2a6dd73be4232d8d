import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { MonthlyPoller, POLL_INTERVAL_MS } from "./monthly-poll";

beforeAll(() => {
  process.env.TZ = "Europe/Paris";
});

type Answer = { totals: { lives: number } } | { error: string } | { hold: true };

// The engine's side: answers queued per call, every query recorded with its window.
function fakeEngine() {
  const queries: { start: string; end: string }[] = [];
  const answers: Answer[] = [];
  const held: ((value: unknown) => void)[] = [];
  const request = vi.fn(async (data: Record<string, unknown>) => {
    expect(data.action).toBe("query");
    queries.push({ start: String(data.start), end: String(data.end) });
    const answer = answers.shift() ?? { totals: { lives: 1 } };
    if ("hold" in answer) return new Promise((resolve) => held.push(resolve));
    if ("error" in answer) throw answer.error;
    return answer;
  });
  return { queries, answers, held, request };
}

let clock: Date;
let hidden: boolean;
const setup = () => {
  const engine = fakeEngine();
  const poller = new MonthlyPoller({ request: engine.request, now: () => clock, hidden: () => hidden });
  return { engine, poller };
};

beforeEach(() => {
  vi.useFakeTimers();
  clock = new Date("2026-05-15T14:07:00+02:00");
  hidden = false;
});
afterEach(() => vi.useRealTimers());

describe("monthly polling", () => {
  it("asks the month and its reference, then again every 15 s", async () => {
    const { engine, poller } = setup();
    poller.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(engine.queries).toEqual([
      { start: "2026-04-30T22:00:00.000Z", end: "2026-05-15T12:07:00.000Z" },
      { start: "2026-03-31T22:00:00.000Z", end: "2026-04-15T12:07:00.000Z" },
    ]);
    expect(poller.getState()).toMatchObject({ key: "2026-04-30T22:00:00.000Z", error: false, comparisonError: false });
    await vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS - 1);
    expect(engine.queries).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(1);
    expect(engine.queries).toHaveLength(4);
    poller.stop();
    await vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS * 3);
    expect(engine.queries).toHaveLength(4);
  });

  it("asks nothing while hidden and asks at once when shown again", async () => {
    const { engine, poller } = setup();
    poller.start();
    await vi.advanceTimersByTimeAsync(0);
    hidden = true;
    poller.visibilityChanged();
    await vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS * 4);
    expect(engine.queries).toHaveLength(2);
    hidden = false;
    poller.visibilityChanged();
    await vi.advanceTimersByTimeAsync(0);
    expect(engine.queries).toHaveLength(4);
    // One schedule only after the restart: the old timer was cancelled.
    await vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS);
    expect(engine.queries).toHaveLength(6);
  });

  it("a poll that finds the window hidden stops polling until it is shown", async () => {
    const { engine, poller } = setup();
    hidden = true;
    poller.start();
    await vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS * 2);
    expect(engine.queries).toHaveLength(0);
  });

  it("keeps the month's figures when a refresh fails, and marks a failed reference", async () => {
    const { engine, poller } = setup();
    engine.answers.push({ totals: { lives: 3 } }, { totals: { lives: 2 } }, { error: "[IPC_TIMEOUT] Trop lent." });
    poller.start();
    await vi.advanceTimersByTimeAsync(0);
    await vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS);
    expect(engine.queries).toHaveLength(3); // the reference is not asked after a failure
    expect(poller.getState()).toMatchObject({ data: { totals: { lives: 3 } }, previous: { totals: { lives: 2 } }, error: true, comparisonError: true });

    engine.answers.push({ totals: { lives: 4 } }, { error: "refusé" });
    await vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS);
    expect(poller.getState()).toMatchObject({ data: { totals: { lives: 4 } }, previous: null, error: false, comparisonError: true });
  });

  it("drops replies that arrive after the month turned and starts the new month at once", async () => {
    const { engine, poller } = setup();
    clock = new Date("2026-05-31T23:59:30+02:00");
    engine.answers.push({ hold: true });
    poller.start();
    await vi.advanceTimersByTimeAsync(0);
    clock = new Date("2026-06-01T00:00:10+02:00");
    engine.held.shift()!({ totals: { lives: 9 } });
    await vi.advanceTimersByTimeAsync(0);
    expect(poller.getState().data?.totals.lives).not.toBe(9);
    // The new month's first minute: one query up to tomorrow, no reference.
    expect(engine.queries.at(-1)).toEqual({ start: "2026-05-31T22:00:00.000Z", end: "2026-06-01T22:00:00.000Z" });
    expect(poller.getState()).toMatchObject({ key: "2026-05-31T22:00:00.000Z", previous: null });
  });
});
