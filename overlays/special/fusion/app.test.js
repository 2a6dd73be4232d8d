// @vitest-environment jsdom
import { readFileSync } from "node:fs";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { buildDemoSlide, demoSlides, slidePath, sourceOf } from "../../test/authoring/fusion-demo-slides.mjs";
import { demoSources } from "./model.js";
import { startFusion } from "./app.js";

describe.each(demoSlides)("demo slide of $id", (slide) => {
  const source = sourceOf(slide);
  it("is its overlay's document rebased into the overlay's folder", () => {
    expect(source).not.toBeNull();
    const text = readFileSync(slidePath(slide), "utf8");
    expect(text).toBe(buildDemoSlide(slide, source));
    expect(text).toContain(`<base href="/${slide.folder}/">`);
  });
});

// A fake window: real jsdom document, controllable animations and messages.
function setup(mode = "preview", { reduced = false } = {}) {
  document.body.innerHTML = '<main id="stage"></main>';
  document.body.className = "";
  delete document.body.dataset.preview;
  delete document.body.dataset.demo;
  if (mode === "preview") document.body.dataset.preview = "true";
  if (mode === "demo") document.body.dataset.demo = "true";
  const started = [];
  Element.prototype.animate = function animate(keyframes, timing) {
    const animation = { element: this, keyframes, timing };
    animation.finished = new Promise((resolve, reject) => {
      animation.finish = () => resolve();
      animation.cancel = () => reject(new Error("cancelled"));
    });
    animation.finished.catch(() => {});
    started.push(animation);
    return animation;
  };
  const posted = [];
  const listeners = {};
  const win = {
    document,
    location: { origin: window.location.origin, search: "", href: window.location.href },
    parent: { postMessage: (message) => posted.push(message) },
    matchMedia: () => ({ matches: reduced }),
    setTimeout: (...args) => setTimeout(...args),
    clearTimeout: (id) => clearTimeout(id),
    addEventListener: (type, listener) => ((listeners[type] ??= []).push(listener)),
  };
  const send = (data, source = win.parent, origin = window.location.origin) => {
    for (const listener of listeners.message ?? []) listener({ data, source, origin });
  };
  startFusion(win);
  const stage = document.getElementById("stage");
  const slideOf = (id) => stage.querySelector(`[data-source="${id}"]`);
  const makeReady = (id) => send({ type: "fusion:child-ready" }, slideOf(id).querySelector("iframe").contentWindow, window.location.origin);
  const visible = () => [...stage.querySelectorAll(".slide")].filter((slide) => slide.style.visibility === "visible").map((slide) => slide.dataset.source);
  return { win, send, stage, slideOf, makeReady, visible, posted, started, listeners };
}

const IDS = ["likes-leaderboard", "top-gifters", "last-follow"];
const render = (page, settings = {}, ids = IDS) =>
  page.send({ type: "fusion:render", settings: { overlays: ids, ...settings }, sources: demoSources(ids) });
const flush = () => new Promise((resolve) => queueMicrotask(resolve)).then(() => Promise.resolve());

describe("carousel", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("announces itself, shows the first ready slide and rotates every interval", async () => {
    const page = setup();
    expect(page.posted).toEqual([{ type: "fusion:ready" }]);
    render(page, { interval: 3, transition: "none" });
    expect(page.stage.dataset.active).toBe("likes-leaderboard");
    expect(page.visible()).toEqual([]);
    IDS.forEach(page.makeReady);
    expect(page.visible()).toEqual(["likes-leaderboard"]);
    expect(page.slideOf("top-gifters").dataset.ready).toBe("true");
    await vi.advanceTimersByTimeAsync(3000);
    expect(page.stage.dataset.active).toBe("top-gifters");
    expect(page.posted.at(-1)).toEqual({ type: "fusion:active", id: "top-gifters", paused: false, count: 3 });
    const frames = [...page.stage.querySelectorAll("iframe")];
    render(page, { interval: 3, transition: "none", width: 1200 });
    expect([...page.stage.querySelectorAll("iframe")]).toEqual(frames);
    expect(page.stage.dataset.active).toBe("top-gifters");
    expect(page.stage.style.width).toBe("1200px");
  });

  it("ignores renders and controls from another window or origin, and bad renders", () => {
    const page = setup();
    page.send({ type: "fusion:render", settings: {}, sources: demoSources(IDS) }, {}, window.location.origin);
    page.send({ type: "fusion:render", settings: {}, sources: demoSources(IDS) }, page.win.parent, "https://evil.example");
    page.send({ type: "fusion:render", settings: null, sources: demoSources(IDS) });
    page.send({ type: "fusion:render", settings: {}, sources: [null, ...demoSources(IDS)] });
    expect(page.stage.querySelectorAll(".slide")).toHaveLength(0);
    render(page);
    page.send({ type: "fusion:control", action: "pause" }, {}, window.location.origin);
    expect(page.stage.dataset.paused).toBe("false");
  });

  it("a render naming a thousand slides, unknown overlays and other hosts frames only the acceptable ones", () => {
    const page = setup();
    const overlays = Array.from({ length: 1000 }, (_, index) => ["cards", "unknown", "top-gift", "likes-goals"][index % 4]);
    const sources = [
      ...Array.from({ length: 1000 }, (_, index) => ({ id: `x${index}`, width: 640, height: 640, path: "/special/fusion/demo-top-gift.html" })),
      { id: "cards", width: 1080, height: 1920, path: "https://evil.example/special/fusion/demo-cards.html" },
      ...demoSources(["top-gift"]),
    ];
    page.send({ type: "fusion:render", settings: { overlays }, sources });
    expect([...page.stage.querySelectorAll(".slide")].map((slide) => slide.dataset.source)).toEqual(["top-gift"]);
    expect(page.stage.dataset.active).toBe("top-gift");
  });

  it("two quick nexts move by one slide; page-turn keeps the leaving slide on top", async () => {
    const page = setup();
    render(page, { transition: "page-turn" });
    IDS.forEach(page.makeReady);
    page.send({ type: "fusion:control", action: "next" });
    // Each slide turns itself and shades its content: two animations a slide.
    const step = page.started.length;
    expect(page.started.map((animation) => animation.element.className)).toEqual(["slide", "content", "slide", "content"]);
    expect(page.slideOf("likes-leaderboard").style.zIndex).toBe("2");
    expect(page.slideOf("top-gifters").style.zIndex).toBe("1");
    page.send({ type: "fusion:control", action: "next" });
    expect(page.started).toHaveLength(2 * step);
    await flush();
    await vi.advanceTimersByTimeAsync(0);
    expect(page.stage.dataset.active).toBe("likes-leaderboard");
    page.started.slice(step).forEach((animation) => animation.finish());
    await flush();
    await vi.advanceTimersByTimeAsync(0);
    expect(page.stage.dataset.active).toBe("top-gifters");
    expect(page.visible()).toEqual(["top-gifters"]);
  });

  it.each([
    ["reduced motion", { transition: "cube" }, { reduced: true }],
    ["no transition", { transition: "none" }, {}],
  ])("%s switches at once", (_, settings, options) => {
    const page = setup("preview", options);
    render(page, settings);
    IDS.forEach(page.makeReady);
    page.send({ type: "fusion:control", action: "next" });
    return flush().then(() => {
      expect(page.started).toHaveLength(0);
      expect(page.stage.dataset.active).toBe("top-gifters");
    });
  });

  it("previous from a current slide that is not ready goes to the second ready slide", async () => {
    const page = setup();
    render(page, { transition: "none" }, ["top-gift", ...IDS]);
    IDS.forEach(page.makeReady);
    page.send({ type: "fusion:control", action: "previous" });
    await flush();
    expect(page.stage.dataset.active).toBe("top-gifters");
  });

  it("a single slide keeps no timer and next leaves it on show; pause holds the rotation", async () => {
    const page = setup();
    render(page, { interval: 1, transition: "none" }, ["top-gift"]);
    page.makeReady("top-gift");
    await vi.advanceTimersByTimeAsync(5000);
    page.send({ type: "fusion:control", action: "next" });
    await flush();
    expect(page.stage.dataset.active).toBe("top-gift");
    render(page, { interval: 1, transition: "none" });
    IDS.forEach(page.makeReady);
    page.send({ type: "fusion:control", action: "pause" });
    await vi.advanceTimersByTimeAsync(5000);
    expect(page.stage.dataset.active).toBe("likes-leaderboard");
    expect(page.stage.dataset.paused).toBe("true");
    page.send({ type: "fusion:control", action: "resume" });
    await vi.advanceTimersByTimeAsync(1000);
    expect(page.stage.dataset.active).toBe("top-gifters");
  });

  it("reloads a slide that never gets ready at 10, 20, 40 and 70 s, then every 30 s; a ready slide replaces it", async () => {
    const page = setup();
    render(page, { transition: "none" }, ["top-gift", "cards"]);
    page.makeReady("cards");
    const frame = page.slideOf("top-gift").querySelector("iframe");
    const loads = [];
    let src = frame.src;
    Object.defineProperty(frame, "src", { get: () => src, set: (value) => { src = value; loads.push(Date.now()); } });
    const start = Date.now();
    await vi.advanceTimersByTimeAsync(130000);
    expect(loads.map((at) => at - start)).toEqual([10000, 20000, 40000, 70000, 100000, 130000]);
    expect(page.stage.dataset.active).toBe("cards");
  });

  it("after pagehide nothing rotates or reloads", async () => {
    const page = setup();
    render(page, { interval: 1, transition: "none" }, ["top-gift", "cards", "last-follow"]);
    page.makeReady("top-gift");
    page.makeReady("cards");
    const frame = page.slideOf("last-follow").querySelector("iframe");
    let reloads = 0;
    let src = frame.src;
    Object.defineProperty(frame, "src", { get: () => src, set: (value) => { src = value; reloads += 1; } });
    page.listeners.pagehide.forEach((listener) => listener());
    await vi.advanceTimersByTimeAsync(60000);
    expect(page.stage.dataset.active).toBe("top-gift");
    expect(reloads).toBe(0);
  });

  it("the demo runs the three hosted demo slides, five seconds apart, each ready once loaded", async () => {
    const page = setup("demo");
    const frames = [...page.stage.querySelectorAll("iframe")];
    expect(frames.map((frame) => new URL(frame.src).pathname)).toEqual(IDS.map((id) => `/overlays/fusion/demo-${id}`));
    expect(page.posted).toEqual([]);
    frames.forEach((frame) => frame.dispatchEvent(new Event("load")));
    expect(page.visible()).toEqual(["likes-leaderboard"]);
    await vi.advanceTimersByTimeAsync(5000);
    page.started.forEach((animation) => animation.finish());
    await vi.advanceTimersByTimeAsync(0);
    expect(page.stage.dataset.active).toBe("top-gifters");
    page.send({ type: "fusion:control", action: "next" });
    expect(page.stage.dataset.active).toBe("top-gifters");
  });
});
