import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { HOSTED_ORIGIN, defaults, demoSources, fit, frames, layerFrames, normalizeSettings, sourceLabels, sourceScope, sourceUrl } from "./model.js";
import schema from "./schema.js";

const ORIGIN = "http://127.0.0.1:5173";
const TOKEN = `ovl_${"A".repeat(40)}b_-`;
const live = (path, changes = {}) => ({ id: "top-gift", width: 640, height: 640, path, ...changes });

it("schema.json holds the schema; six sources, the likes goals page is not one", () => {
  expect(JSON.parse(readFileSync(new URL("./schema.json", import.meta.url), "utf8"))).toEqual(JSON.parse(JSON.stringify(schema)));
  expect(Object.keys(sourceLabels)).toEqual(["likes-leaderboard", "top-gifters", "last-follow", "top-gift", "cards", "follow-alerts"]);
  expect(sourceScope("likes-goals")).toBeUndefined();
  expect(sourceScope("Cards")).toBeUndefined();
  expect(sourceScope("cards")).toBe("cards");
});

describe("normalizeSettings", () => {
  it.each([
    ["absent", undefined, {}],
    ["not an object", "x", {}],
    ["halves upwards, clamped", { interval: 0.4, width: 99999, height: 239.5 }, { interval: 1, width: 1920, height: 240 }],
    ["299.5 seconds", { interval: 299.5 }, { interval: 300 }],
    ["text and non-finite numbers keep the default", { interval: "12", transitionDuration: NaN, width: Infinity }, {}],
    ["transition is exact", { transition: "Fade" }, {}],
    ["known transition", { transition: "page-turn" }, { transition: "page-turn" }],
    ["repeats and unknown ids dropped", { overlays: ["cards", "cards", "unknown", "top-gift"] }, { overlays: ["cards", "top-gift"] }],
    ["empty list stays empty", { overlays: [] }, { overlays: [] }],
    ["not a list", { overlays: "cards" }, {}],
    ["other members ignored", { colour: "#fff" }, {}],
  ])("%s", (_, input, changes) => {
    expect(normalizeSettings(input)).toEqual({ ...defaults, ...changes });
  });

  it("never lets a caller change the defaults through the result", () => {
    normalizeSettings().overlays.push("cards");
    expect(defaults.overlays).toHaveLength(3);
  });
});

it("demoSources builds studio and hosted descriptors in the given order", () => {
  expect(demoSources(["likes-leaderboard", "nope", "cards", "cards"])).toEqual([
    { id: "likes-leaderboard", scope: "likes-leaderboard", label: "Top likers", available: true, width: 440, height: 620, path: "/special/fusion/demo-likes-leaderboard.html?preview=1" },
    { id: "cards", scope: "cards", label: "Cartes viewers", available: true, width: 1080, height: 1920, path: "/special/fusion/demo-cards.html" },
    { id: "cards", scope: "cards", label: "Cartes viewers", available: true, width: 1080, height: 1920, path: "/special/fusion/demo-cards.html" },
  ]);
  expect(demoSources(["likes-leaderboard"], true)[0].path).toBe("/overlays/fusion/demo-likes-leaderboard");
});

it.each([
  ["never enlarged", 960, 640, 440, 620, { scale: 1, left: 260, top: 10 }],
  ["shrunk by height", 960, 640, 1080, 1920, { scale: 1 / 3, left: 300, top: 0 }],
  ["shrunk by width", 320, 1000, 640, 440, { scale: 0.5, left: 0, top: 390 }],
])("fit: %s", (_, W, H, w, h, expected) => {
  const result = fit(W, H, w, h);
  for (const key of ["scale", "left", "top"]) expect(result[key]).toBeCloseTo(expected[key], 10);
});

describe("sourceUrl", () => {
  const livePath = `/overlays/top-gift/overlay?streamer=ana.b_1&token=${TOKEN}`;
  it.each([
    ["live page on the own origin", live(livePath), {}, `${ORIGIN}${livePath}`],
    ["absolute live page", live(`${ORIGIN}${livePath}`), {}, `${ORIGIN}${livePath}`],
    ["cards live path", { id: "cards", width: 1080, height: 1920, path: `/overlay?token=${TOKEN}&streamer=x` }, {}, `${ORIGIN}/overlay?token=${TOKEN}&streamer=x`],
    ["preview resolves against the hosted server", live(livePath), { preview: true }, `${HOSTED_ORIGIN}${livePath}`],
    ["studio demo slide in preview", live("/special/fusion/demo-top-gift.html"), { preview: true }, `${ORIGIN}/special/fusion/demo-top-gift.html`],
    ["leader board demo with its query", { id: "likes-leaderboard", width: 440, height: 620, path: "/special/fusion/demo-likes-leaderboard.html?preview=1" }, { preview: true }, `${ORIGIN}/special/fusion/demo-likes-leaderboard.html?preview=1`],
    ["hosted demo slide in demo mode", live("/overlays/fusion/demo-top-gift"), { demo: true }, `${ORIGIN}/overlays/fusion/demo-top-gift`],
  ])("accepts %s", (_, descriptor, mode, expected) => {
    expect(sourceUrl(descriptor, { origin: ORIGIN, ...mode })).toBe(expected);
  });

  it.each([
    ["nothing", undefined, {}],
    ["unknown id", live(livePath, { id: "likes-goals" }), {}],
    ["unavailable", live(livePath, { available: false }), {}],
    ["size 63", live(livePath, { width: 63 }), {}],
    ["size 3841", live(livePath, { height: 3841 }), {}],
    ["fractional size", live(livePath, { width: 640.5 }), {}],
    ["path not text", live(42), {}],
    ["third query pair", live(`${livePath}&x=1`), {}],
    ["repeated streamer", live(`/overlays/top-gift/overlay?streamer=a&streamer=b`), {}],
    ["fragment", live(`${livePath}#x`), {}],
    ["user information", live(`http://u:p@127.0.0.1:5173${livePath}`), {}],
    ["another origin", live(`https://evil.example${livePath}`), {}],
    ["another overlay's path", live(livePath.replace("top-gift", "top-gifters")), {}],
    ["token of 42", live(`/overlays/top-gift/overlay?streamer=a&token=ovl_${"a".repeat(42)}`), {}],
    ["token of 44", live(`/overlays/top-gift/overlay?streamer=a&token=ovl_${"a".repeat(44)}`), {}],
    ["upper-case streamer after decoding", live(`/overlays/top-gift/overlay?streamer=%41na&token=${TOKEN}`), {}],
    ["javascript address", live("javascript:alert(1)"), {}],
    ["demo slide in live mode", live("/special/fusion/demo-top-gift.html"), {}],
    ["live page in demo mode", live(livePath), { demo: true }],
    ["live page on own origin in preview", live(`${ORIGIN}${livePath}`), { preview: true }],
    ["preview query on another demo slide", live("/special/fusion/demo-top-gift.html?preview=1"), { preview: true }],
    ["preview query on the hosted leader board demo", { id: "likes-leaderboard", width: 440, height: 620, path: "/overlays/fusion/demo-likes-leaderboard?preview=1" }, { demo: true }],
    ["demo slide of another id", live("/special/fusion/demo-cards.html"), { preview: true }],
  ])("refuses %s", (_, descriptor, mode) => {
    expect(sourceUrl(descriptor, { origin: ORIGIN, ...mode })).toBeUndefined();
  });
});

describe("frames", () => {
  it.each(schema.transitions.filter((name) => name !== "none"))("%s: both lists run from a moved slide to rest", (name) => {
    const plan = frames(name);
    expect(plan.enter.length).toBeGreaterThan(1);
    expect(plan.exit.length).toBeGreaterThan(1);
    const last = plan.enter.at(-1);
    expect(last.opacity).toBe(1);
    expect(plan.exit[0].opacity).toBe(1);
    expect(typeof plan.easing).toBe("string");
  });

  it.each([
    ["flip", true, undefined, undefined],
    ["cube", true, undefined, undefined],
    ["page-turn", true, "left center", true],
    ["unroll", true, "center top", undefined],
    ["slide-up", false, undefined, undefined],
  ])("%s: three-dimensional %s, origin %s, leaving slide on top %s", (name, threeD, origin, exitOnTop) => {
    const plan = frames(name);
    expect(plan.threeD).toBe(threeD);
    expect(plan.enterOrigin).toBe(origin);
    expect(plan.exitOrigin).toBe(origin);
    expect(plan.exitOnTop).toBe(exitOnTop);
  });

  it("perspective follows the larger side and the cube turns around the stage width", () => {
    expect(frames("cube", 1080, 1920).exit[1].transform).toBe("perspective(5376px) translateZ(-540px) rotateY(-45deg) translateZ(540px)");
    expect(frames("flip-up").enter[1].transform).toBe("perspective(2688px) rotateX(-90deg) scale(0.9)");
    expect(frames("unroll").enter[0].clipPath).toBe("inset(0 0 96% 0 round 0 0 12% 12%)");
  });

  it("an unknown name gets the fade plan", () => {
    expect(frames("warp")).toEqual(frames("fade"));
    expect(frames("fade").easing).toBe("ease-in-out");
  });
});

describe("layerFrames", () => {
  it.each(["slide-left", "fade", "elastic", "flip", "flip-up", "cube", "page-turn", "unroll"])(
    "%s: the layers together carry every keyframe member at the same offsets",
    (name) => {
      const plan = frames(name, 1080, 1920);
      for (const list of [plan.exit, plan.enter]) {
        const layers = layerFrames(list);
        const merged = list.map((_, index) => Object.assign({}, ...[layers.slide, layers.clip, layers.content].filter(Boolean).map((layer) => layer[index])));
        expect(merged).toEqual(list);
        expect(layers.slide.every((keyframe) => !("filter" in keyframe) && !("clipPath" in keyframe))).toBe(true);
      }
    },
  );

  it("two-dimensional plans stay one animation; the shadow keeps its on-screen size on a shrunk slide", () => {
    expect(layerFrames(frames("slide-up").enter)).toEqual({ slide: frames("slide-up").enter, clip: null, content: null });
    const content = layerFrames(frames("unroll").enter, 0.5).content;
    expect(content.map((keyframe) => keyframe.filter)).toEqual([
      "brightness(.65) drop-shadow(0 24px 32px #0007)", "brightness(.65) drop-shadow(0 24px 32px #0007)",
      "brightness(.92) drop-shadow(0 16px 16px #0005)", "none", "none",
    ]);
  });
});
