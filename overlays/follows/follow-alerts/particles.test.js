import { readFileSync } from "node:fs";
import { describe, expect, it, vi } from "vitest";
import { createBurstLayer, seedBurst } from "./particles.js";

const base = {
  particlePreset: "stars",
  particleCount: 3,
  particleColor: "#ff70d5",
  particleSize: 10,
  particleSpeed: 100,
  particleDuration: 2,
  particleSpread: 100,
  particleOpacity: 1,
};

const sequence = (...values) => {
  let index = 0;
  return vi.fn(() => values[index++ % values.length]);
};

describe("seedBurst", () => {
  it.each([
    ["preset none", { particlePreset: "none" }],
    ["opacity 0", { particleOpacity: 0 }],
  ])("emits nothing with %s", (_, change) => {
    const random = vi.fn(() => 0.5);
    expect(seedBurst({ ...base, ...change }, { x: 0, y: 0 }, random)).toEqual([]);
    expect(random).not.toHaveBeenCalled();
  });

  it("draws six values per particle, seven for confetti", () => {
    const random = vi.fn(() => 0.5);
    seedBurst(base, { x: 0, y: 0 }, random);
    expect(random).toHaveBeenCalledTimes(18);
    random.mockClear();
    seedBurst({ ...base, particlePreset: "confetti" }, { x: 0, y: 0 }, random);
    expect(random).toHaveBeenCalledTimes(21);
  });

  it("applies the seeding formulas in draw order", () => {
    const [particle] = seedBurst({ ...base, particleCount: 1, particleSpread: 50 }, { x: 7, y: 9 }, sequence(1, 0, 1, 0, 0.5, 1));
    // direction −π/2 + 0.5 × 2π × 0.5 = 0 (to the right), speed 100 × 0.55
    expect(particle.vx).toBeCloseTo(55);
    expect(particle.vy).toBeCloseTo(0);
    expect(particle.size).toBeCloseTo(13.5);
    expect(particle.life).toBeCloseTo(1.4);
    expect(particle.rotation).toBeCloseTo(Math.PI);
    expect(particle.spin).toBeCloseTo(3);
    expect(particle).toMatchObject({ x: 7, y: 9, color: "#ff70d5" });
  });

  it.each([
    [0, "#ff70d5"],
    [0.2, "#ffffff"],
    [0.4, "#ffd65a"],
    [0.6, "#a78bfa"],
    [0.99, "#55dcff"],
  ])("confetti colour for a last draw of %f is %s", (last, colour) => {
    const [particle] = seedBurst({ ...base, particlePreset: "confetti", particleCount: 1 }, { x: 0, y: 0 }, sequence(0.5, 0.5, 0.5, 0.5, 0.5, 0.5, last));
    expect(particle.color).toBe(colour);
  });
});

function fakeCanvas({ withContext = true } = {}) {
  const calls = [];
  const context = new Proxy(
    {},
    {
      get: (target, name) => (name in target ? target[name] : (...args) => calls.push([name, ...args])),
      set: (target, name, value) => {
        target[name] = value;
        return true;
      },
    },
  );
  return { canvas: { width: 640, height: 440, hidden: false, dataset: {}, getContext: () => (withContext ? context : null) }, calls };
}

function clockedLayer(canvas) {
  let time = 1000;
  let frame = null;
  const layer = createBurstLayer(canvas, {
    now: () => time,
    request: (callback) => {
      frame = callback;
      return 1;
    },
    cancel: () => {
      frame = null;
    },
    random: () => 0.5,
  });
  const advance = (ms) => {
    time += ms;
    const callback = frame;
    frame = null;
    callback?.();
  };
  return { layer, advance, pendingFrame: () => frame !== null };
}

describe("createBurstLayer", () => {
  it("starts hidden, counts bursts and hides again once the last particle died", () => {
    const { canvas } = fakeCanvas();
    const { layer, advance, pendingFrame } = clockedLayer(canvas);
    expect(canvas).toMatchObject({ hidden: true, dataset: { active: "0" } });
    layer.start(base, { x: 320, y: 200 });
    expect(canvas.hidden).toBe(false);
    expect(canvas.dataset).toEqual({ active: "3", preset: "stars", emitted: "3", bursts: "1" });
    // Lives are 2 × (0.7 + 0.15) = 1.7 s with every draw at 0.5.
    advance(1000);
    expect(canvas.dataset.active).toBe("3");
    advance(800);
    expect(canvas).toMatchObject({ hidden: true, dataset: { active: "0" } });
    expect(pendingFrame()).toBe(false);
  });

  it("a second start replaces the first burst and counts one more", () => {
    const { canvas } = fakeCanvas();
    const { layer } = clockedLayer(canvas);
    layer.start(base, { x: 0, y: 0 });
    layer.start({ ...base, particleCount: 5, particlePreset: "hearts" }, { x: 0, y: 0 });
    expect(canvas.dataset).toMatchObject({ active: "5", emitted: "5", preset: "hearts", bursts: "2" });
  });

  it("a burst without particles leaves the canvas hidden and the count alone", () => {
    const { canvas } = fakeCanvas();
    const { layer } = clockedLayer(canvas);
    layer.start({ ...base, particleOpacity: 0 }, { x: 0, y: 0 });
    expect(canvas.hidden).toBe(true);
    expect(canvas.dataset.bursts).toBeUndefined();
  });

  it("does nothing after clearing when the canvas has no 2D context", () => {
    const { canvas } = fakeCanvas({ withContext: false });
    const { layer } = clockedLayer(canvas);
    layer.start(base, { x: 0, y: 0 });
    expect(canvas).toMatchObject({ hidden: true, dataset: { active: "0" } });
  });

  it("draws a late frame at the particles' true age and drops the dead", () => {
    const { canvas, calls } = fakeCanvas();
    const { layer, advance } = clockedLayer(canvas);
    layer.start({ ...base, particleCount: 1 }, { x: 100, y: 100 });
    calls.length = 0;
    advance(1000);
    const translate = calls.find(([name]) => name === "translate");
    // At age 1 s: x unchanged (straight up at r1 = 0.5), y = 100 − 90 × 1 + 100 / 2.
    expect(translate[1]).toBeCloseTo(100);
    expect(translate[2]).toBeCloseTo(60);
  });

  it("clear stops the burst and hides the canvas", () => {
    const { canvas } = fakeCanvas();
    const { layer, pendingFrame } = clockedLayer(canvas);
    layer.start(base, { x: 0, y: 0 });
    layer.clear();
    expect(canvas).toMatchObject({ hidden: true, dataset: { active: "0", bursts: "1" } });
    expect(pendingFrame()).toBe(false);
  });
});

it("the follow alerts and top gift pages carry the same burst module", () => {
  const here = new URL("./particles.js", import.meta.url);
  const other = new URL("../../gifts/top-gift/particles.js", import.meta.url);
  expect(readFileSync(other, "utf8")).toBe(readFileSync(here, "utf8"));
});
