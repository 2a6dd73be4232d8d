// @vitest-environment jsdom
// Event listeners hear a sender they can trust: the shell's own events only
// from the shell, a page's events from the window asked for.
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { listenEvent, listenEventOnce, SHELL_SOURCE, type EventRecord } from "./bridge";

type Handler = (record: EventRecord) => void;
let listeners: Map<number, { event: string; handler: Handler }>;
let unlistened: number[];
let beforeAnswer: (() => void) | null;

const push = (event: string, payload: unknown, source: string) => {
  for (const [id, entry] of Array.from(listeners.entries()))
    if (entry.event === event) entry.handler({ event, id, payload: payload as never, source });
};

beforeEach(() => {
  listeners = new Map();
  unlistened = [];
  beforeAnswer = null;
  let next = 1;
  Object.defineProperty(window, "__BRINDLE_IPC__", {
    configurable: true,
    value: {
      label: "main",
      invoke: async () => null,
      // Like the shell's: the subscription is answered later, and an event may
      // arrive before the answer.
      async listen(event: string, handler: Handler) {
        const id = next++;
        listeners.set(id, { event, handler });
        await Promise.resolve();
        beforeAnswer?.();
        return id;
      },
      async unlisten(id: number) {
        unlistened.push(id);
        listeners.delete(id);
      },
    },
  });
});

afterEach(() => {
  delete (window as { __BRINDLE_IPC__?: unknown }).__BRINDLE_IPC__;
});

describe("listenEvent", () => {
  it.each([
    // event, source asked, sender, heard
    ["engine:event", undefined, SHELL_SOURCE, true],
    ["engine:event", undefined, "simulation", false],
    ["viewer:busy", undefined, "viewer-points", false],
    ["simulation:state", undefined, "main", false],
    ["app:update-progress", undefined, "journal", false],
    ["engine:event", "simulation", "simulation", false],
    ["smoke:ping", undefined, "journal", true],
    ["smoke:ping", "journal", "journal", true],
    ["smoke:ping", "journal", "viewer-merge", false],
    ["smoke:ping", "journal", SHELL_SOURCE, false],
  ] as const)("%s asked from %s, sent by %s: heard %s", async (event, source, sender, heard) => {
    const got: unknown[] = [];
    await listenEvent(event, (record) => got.push(record.payload), source);
    push(event, { n: 1 }, sender);
    expect(got).toEqual(heard ? [{ n: 1 }] : []);
  });

  it("the unsubscribe function ends the shell's subscription", async () => {
    const got: unknown[] = [];
    const stop = await listenEvent("smoke:ping", (record) => got.push(record.payload));
    await stop();
    push("smoke:ping", 1, "main");
    expect(got).toEqual([]);
    expect(unlistened).toEqual([1]);
  });
});

describe("listenEventOnce", () => {
  it("an event that comes while the subscription is taken is heard once and ends it", async () => {
    beforeAnswer = () => push("engine:event", "first", SHELL_SOURCE);
    const got: unknown[] = [];
    await listenEventOnce("engine:event", (record) => got.push(record.payload));
    push("engine:event", "second", SHELL_SOURCE);
    expect(got).toEqual(["first"]);
    expect(unlistened).toEqual([1]);
  });
});
