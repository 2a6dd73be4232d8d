// @vitest-environment jsdom
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { defaults } from "./model.js";
import { createParticleLayer } from "./particles.js";

// A 2D context that records what is drawn, and with which shadow blur.
function recordingContext(log, target) {
  const state = { shadowBlur: 0 };
  return new Proxy(state, {
    get: (values, key) => (key in values ? values[key] : (...args) => log.push({ target, call: key, blur: values.shadowBlur, args })),
    set: (values, key, value) => {
      values[key] = value;
      return true;
    },
  });
}

function fakeCanvas(log) {
  let sprites = 0;
  return {
    width: 0,
    height: 0,
    hidden: true,
    getContext: () => recordingContext(log, "page"),
    ownerDocument: {
      createElement: () => {
        sprites += 1;
        return { width: 0, height: 0, getContext: () => recordingContext(log, "sprite") };
      },
    },
    get sprites() {
      return sprites;
    },
  };
}

let frames;
beforeEach(() => {
  frames = [];
  vi.stubGlobal("requestAnimationFrame", (callback) => frames.push(callback));
  vi.stubGlobal("cancelAnimationFrame", () => {});
});
afterEach(() => vi.unstubAllGlobals());

function run(count, start) {
  for (let index = 0; index < count; index += 1) frames.shift()(start + index * 16);
}

it("draws embers from glow sprites made once per colour and size, never blurring each particle", () => {
  const log = [];
  const canvas = fakeCanvas(log);
  const layer = createParticleLayer(canvas);
  const settings = { ...defaults, particlePreset: "embers", particleCount: 150, particleSize: 12 };
  layer.configure(settings, true);
  run(10, 1000);

  const blurred = (target) => log.filter((entry) => entry.target === target && entry.call === "fill" && entry.blur > 0).length;
  expect(blurred("page")).toBe(0);
  expect(log.filter((entry) => entry.target === "page" && entry.call === "drawImage")).toHaveLength(1500);
  const made = canvas.sprites;
  expect(made).toBeGreaterThan(0);
  expect(made).toBeLessThanOrEqual(16);
  expect(blurred("sprite")).toBe(made);

  layer.configure({ ...settings, particleSpeed: 60, particleOpacity: 0.3 }, true);
  run(20, 2000);
  expect(canvas.sprites).toBe(made);

  layer.configure({ ...settings, particleColor: "#ff0000" }, true);
  run(1, 3000);
  expect(canvas.sprites).toBeGreaterThan(made);
  expect(blurred("page")).toBe(0);
  layer.stop();
});
