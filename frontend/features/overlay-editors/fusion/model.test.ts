import { describe, expect, it } from "vitest";
import {
  carouselEntries,
  demoDescriptors,
  fusionDefaults,
  moveOverlay,
  normalizeFusionSettings,
  readActive,
  readFusionState,
  removeOverlay,
  toggleOverlay,
  typedNumber,
  type FusionSourceId,
} from "./model";

const MEGABYTE = "x".repeat(1024 * 1024);

describe("fusion settings normalisation", () => {
  it.each([
    ["nothing", undefined, {}],
    ["an array", [1, 2], {}],
    ["a text", MEGABYTE, {}],
    ["numbers rounded", { width: 640.6, interval: 2.4 }, { width: 641, interval: 2 }],
    ["numbers clamped", { width: 5000, height: 10, interval: 0, transitionDuration: 99999 }, { width: 1920, height: 240, interval: 1, transitionDuration: 3000 }],
    ["numeric texts refused", { width: "700", height: "1e3" }, {}],
    ["non-finite refused", { width: Number.NaN, height: Number.POSITIVE_INFINITY }, {}],
    ["a listed transition", { transition: "cube" }, { transition: "cube" }],
    ["an unknown transition", { transition: "Cube" }, {}],
    ["a 1 MB transition", { transition: MEGABYTE }, {}],
    ["overlays: repeats, unknown ids, then a known one", { overlays: ["cards", "cards", "gifts", 3, "top-gift"] }, { overlays: ["cards", "top-gift"] }],
    ["overlays not a list", { overlays: "cards" }, {}],
    ["an empty list stays empty", { overlays: [] }, { overlays: [] }],
  ])("%s", (_name, input, changed) => {
    expect(normalizeFusionSettings(input)).toEqual({ ...fusionDefaults, ...changed });
  });

  it("cuts the list to eight after dropping repeats", () => {
    const ids = ["cards", "top-gift", "cards", "last-follow", "follow-alerts", "top-gifters", "likes-leaderboard"];
    expect(normalizeFusionSettings({ overlays: [...ids, ...ids] }).overlays).toHaveLength(6);
  });

  it("is stable: normalising twice changes nothing", () => {
    const once = normalizeFusionSettings({ width: 333.3, overlays: ["top-gift", "x"] });
    expect(normalizeFusionSettings(once)).toEqual(once);
  });
});

describe("fusion slides", () => {
  it("builds the studio's demonstration slides for known ids only", () => {
    expect(demoDescriptors(["likes-leaderboard", "nope", "cards"])).toEqual([
      { id: "likes-leaderboard", scope: "likes-leaderboard", label: "Top likers", available: true, width: 440, height: 620, path: "/special/fusion/demo-likes-leaderboard.html?preview=1" },
      { id: "cards", scope: "cards", label: "Cartes viewers", available: true, width: 1080, height: 1920, path: "/special/fusion/demo-cards.html" },
    ]);
  });

  it("keeps only the engine's entries with a known id", () => {
    const state = readFusionState({
      sources: [{ id: "top-gift", label: "Top gift", available: true, width: 640, height: 640, path: "/overlays/top-gift/overlay?streamer=a&token=b" }, { id: "other" }, null, "cards"],
      available: [{ id: "interactions-1", label: "Projet" }, { id: "cards", available: false, category: "Spécial" }],
    });
    expect(state.sources.map((entry) => entry.id)).toEqual(["top-gift"]);
    expect(state.available).toEqual([{ id: "cards", label: "Cartes viewers", available: false, category: "Spécial" }]);
    expect(readFusionState(null)).toEqual({ sources: [], available: [] });
  });

  it("shows a chosen id the engine does not offer as unavailable, in the settings' order", () => {
    const available = demoDescriptors(["top-gift", "likes-leaderboard"]);
    expect(carouselEntries(["likes-leaderboard", "cards"], available).map((entry) => [entry.id, entry.available, entry.label])).toEqual([
      ["likes-leaderboard", true, "Top likers"],
      ["cards", false, "Cartes viewers"],
    ]);
  });

  it("reads the active slide only from a text id, paused only when exactly true", () => {
    expect(readActive({ id: "cards", paused: true })).toEqual({ id: "cards", paused: true });
    expect(readActive({ id: 3, paused: "true" })).toEqual({ id: "", paused: false });
  });
});

describe("fusion order edits", () => {
  const list: FusionSourceId[] = ["likes-leaderboard", "top-gifters", "last-follow"];
  it("toggles at the end, and refuses a ninth", () => {
    expect(toggleOverlay(list, "cards")).toEqual([...list, "cards"]);
    expect(toggleOverlay(list, "top-gifters")).toEqual(["likes-leaderboard", "last-follow"]);
    const full = Array.from({ length: 8 }, () => "cards") as FusionSourceId[];
    expect(toggleOverlay(full, "top-gift")).toHaveLength(8);
  });

  it.each([
    [0, -1, list],
    [0, 1, ["top-gifters", "likes-leaderboard", "last-follow"]],
    [2, 1, list],
    [2, -1, ["likes-leaderboard", "last-follow", "top-gifters"]],
  ] as const)("moves entry %i by %i", (index, step, expected) => {
    expect(moveOverlay(list, index, step)).toEqual(expected);
  });

  it("removes by position", () => {
    expect(removeOverlay(list, 1)).toEqual(["likes-leaderboard", "last-follow"]);
  });

  it.each([
    ["5000", 5000],
    ["", null],
    ["abc", null],
    ["Infinity", null],
    ["12.5", 12.5],
  ])("reads the typed number %j", (text, expected) => {
    expect(typedNumber(text)).toBe(expected);
  });
});
