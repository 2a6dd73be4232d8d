import { describe, expect, it, vi } from "vitest";
import { AlertQueue, SeenTests, alertText, defaults, normalizeSettings, sequenceValue } from "./model.js";

const id = (n) => n.toString(16).padStart(32, "0");

describe("normalizeSettings", () => {
  it.each([
    ["absent value", undefined, {}],
    ["null", null, {}],
    ["numeric string keeps the default", { fontSize: "40" }, {}],
    ["clamped high", { fontSize: 80 }, { fontSize: 64 }],
    ["clamped low, fractions stay", { motionDuration: 0.05, particleOpacity: 0.25 }, { motionDuration: 0.1, particleOpacity: 0.25 }],
    ["count rounded half up", { particleCount: 10.5 }, { particleCount: 11 }],
    ["count clamped", { particleCount: 250 }, { particleCount: 200 }],
    ["infinite number", { gap: Infinity }, {}],
    ["texts cut to 120 code units, not trimmed", { before: ` ${"b".repeat(130)}`, after: "  " }, { before: ` ${"b".repeat(119)}`, after: "  " }],
    ["font must be a catalogue id", { font: "Caveat" }, {}],
    ["catalogue font", { font: "caveat" }, { font: "caveat" }],
    ["motions and presets", { enter: "slide-left", exit: "zoom", particlePreset: "hearts" }, { enter: "slide-left", particlePreset: "hearts" }],
    ["colours in either case, unchanged", { textColor: "#ABCdef", borderColor: "#abc", particleColor: "red" }, { textColor: "#ABCdef" }],
    ["unknown keys dropped", { extra: 1 }, {}],
  ])("%s", (_, input, changes) => {
    expect(normalizeSettings(input)).toEqual({ ...defaults, images: [], ...changes });
  });

  it("keeps the first 12 distinct lower-case picture ids", () => {
    const ids = Array.from({ length: 13 }, (_, index) => id(index + 1));
    const input = [id(1).toUpperCase(), ids[0], ids[0], 42, ...ids.slice(1)];
    expect(normalizeSettings({ images: input }).images).toEqual(ids.slice(0, 12));
  });

  it("is stable on its own output", () => {
    const once = normalizeSettings({ fontSize: 99, images: [id(3), id(3)], before: "x".repeat(200), particleCount: 33.5 });
    expect(normalizeSettings(once)).toEqual(once);
  });
});

describe("alertText", () => {
  it.each([
    [{ before: "Bienvenue", after: "Merci pour ton follow !" }, "Bienvenue ana Merci pour ton follow !"],
    [{ before: "   ", after: "Merci" }, "ana Merci"],
    [{ before: "  Salut  ", after: "" }, "Salut ana"],
  ])("%j", (texts, expected) => {
    expect(alertText(normalizeSettings(texts), "ana")).toBe(expected);
  });
});

// A queue whose steps resolve only when the test says so.
function scriptedQueue({ random = () => 0 } = {}) {
  const log = [];
  const pending = [];
  const step = (name) => (...args) => {
    log.push([name, ...args]);
    return new Promise((resolve, reject) => pending.push({ name, resolve, reject }));
  };
  const hide = vi.fn((settings) => {
    log.push([settings ? "hide" : "hide-now"]);
    return settings ? new Promise((resolve, reject) => pending.push({ name: "hide", resolve, reject })) : Promise.resolve();
  });
  const queue = new AlertQueue({ show: step("show"), hide, wait: step("wait"), random });
  const next = async (name, outcome = "resolve") => {
    await vi.waitFor(() => expect(pending[0]?.name).toBe(name));
    pending.shift()[outcome](new Error("failed"));
    await Promise.resolve();
  };
  return { queue, log, next, pending };
}

describe("AlertQueue", () => {
  it("shows alerts one at a time, oldest first, with display time after the entrance", async () => {
    const { queue, log, next } = scriptedQueue();
    queue.push({ username: "first" }, { duration: 2 });
    queue.push({ username: "second" }, {});
    expect(log.map(([name, event]) => [name, event?.username])).toEqual([["show", "first"]]);
    await next("show");
    await next("wait");
    expect(log[1]).toEqual(["wait", 2000]);
    await next("hide");
    await next("show");
    expect(log.filter(([name]) => name === "show").map(([, event]) => event.username)).toEqual(["first", "second"]);
    expect(queue.running).toBe(true);
    await next("wait");
    await next("hide");
    await vi.waitFor(() => expect(queue.running).toBe(false));
  });

  it.each([["a space"], [""], ["x".repeat(65)], [42]])("refuses the user name %j", (username) => {
    const { queue, log } = scriptedQueue();
    queue.push({ username }, {});
    expect(log).toEqual([]);
  });

  it("copies the settings at push time", async () => {
    const { queue, log, next } = scriptedQueue();
    const settings = { duration: 3 };
    queue.push({ username: "a" }, settings);
    settings.duration = 9;
    await next("show");
    expect(log[0][2].duration).toBe(3);
  });

  it("drops the oldest waiting alert past 100, never the one on screen", async () => {
    const { queue, log } = scriptedQueue();
    for (let index = 0; index <= 101; index += 1) queue.push({ username: `u${index}` }, {});
    expect(log[0][1].username).toBe("u0");
    expect(queue.pending).toHaveLength(100);
    expect(queue.pending[0].event.username).toBe("u2");
  });

  it("clear ends the drain under way and hides at once; a later push starts afresh", async () => {
    const { queue, log, next, pending } = scriptedQueue();
    queue.push({ username: "a" }, {});
    queue.push({ username: "b" }, {});
    await next("show");
    queue.clear();
    expect(log.at(-1)).toEqual(["hide-now"]);
    expect(queue.pending).toEqual([]);
    queue.push({ username: "c" }, {});
    expect(log.at(-1)[1]).toEqual({ username: "c" });
    // The old drain wakes up from its wait and must not touch anything.
    pending.find((entry) => entry.name === "wait").resolve();
    await Promise.resolve();
    expect(log.filter(([name]) => name === "show").map(([, event]) => event.username)).toEqual(["a", "c"]);
    expect(queue.running).toBe(true);
  });

  it("hides at once after a failed step and goes on with the next alert", async () => {
    const { queue, log, next } = scriptedQueue();
    queue.push({ username: "a" }, {});
    queue.push({ username: "b" }, {});
    await next("show", "reject");
    await vi.waitFor(() => expect(log.map(([name]) => name)).toEqual(["show", "hide-now", "show"]));
  });

  it.each([
    [0, 0],
    [0.34, 1],
    [0.9999, 2],
  ])("draws the picture once per alert (random %f gives index %i)", (value, index) => {
    const random = vi.fn(() => value);
    const { queue, log } = scriptedQueue({ random });
    const images = [id(1), id(2), id(3)];
    queue.push({ username: "a" }, { images });
    expect(log[0][3]).toBe(images[index]);
    expect(random).toHaveBeenCalledTimes(1);
  });

  it("uses the default picture without a draw when there are no images", () => {
    const random = vi.fn(() => 0.5);
    const { queue, log } = scriptedQueue({ random });
    queue.push({ username: "a" }, {});
    expect(log[0][3]).toBe("default");
    expect(random).not.toHaveBeenCalled();
  });
});

describe("SeenTests", () => {
  it("stays within its limit while a long list of requests is remembered, forgetting the oldest", () => {
    const seen = new SeenTests();
    let largest = 0;
    for (let index = 0; index < 100000; index += 1) {
      seen.remember(`t${index}`);
      largest = Math.max(largest, seen.size);
    }
    expect(largest).toBe(200);
    expect(seen.has("t99999")).toBe(true);
    expect(seen.has("t99800")).toBe(true);
    expect(seen.has("t99799")).toBe(false);
  });

  it("remembers an id once, keeping its first place in the order", () => {
    const seen = new SeenTests(2);
    seen.remember("a");
    seen.remember("b");
    seen.remember("a");
    seen.remember("c");
    expect([seen.has("a"), seen.has("b"), seen.has("c"), seen.size]).toEqual([false, true, true, 2]);
  });
});

describe("sequenceValue", () => {
  it.each([
    ["decimal text", "42", 42n],
    ["text beyond 2^53 stays exact", "9007199254740993", 9007199254740993n],
    ["19 digits", "9".repeat(19), BigInt("9".repeat(19))],
    ["a safe integer number", 42, 42n],
    ["the largest safe integer", Number.MAX_SAFE_INTEGER, BigInt(Number.MAX_SAFE_INTEGER)],
    ["a number that cannot be exact", 2 ** 53, null],
    ["a number read from 9007199254740993", JSON.parse("9007199254740993"), null],
    ["20 digits", "1".repeat(20), null],
    ["a fraction", 1.5, null],
    ["a negative number", -1, null],
    ["signed text", "+5", null],
    ["empty text", "", null],
    ["absent", undefined, null],
  ])("%s", (_, input, expected) => {
    expect(sequenceValue(input)).toBe(expected);
  });
});
