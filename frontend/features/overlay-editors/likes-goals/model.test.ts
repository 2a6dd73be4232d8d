import { describe, expect, it } from "vitest";
import { addQuarter, goalsDefaults, normaliseGoals, parseGoal } from "./model";

describe("likes-goals settings", () => {
  it.each([
    ["a title loses line feeds and tabs", { title: "LIKES\nGO\tALS" }, { title: "LIKESGOALS" }],
    ["a 70-character title is cut to 60", { title: "x".repeat(70) }, { title: "x".repeat(60) }],
    ["an empty title is allowed", { title: "" }, { title: "" }],
    ["a 1 MB title is cut", { title: "é".repeat(1 << 20) }, { title: "é".repeat(60) }],
    ["the goal is rounded and clamped", { goal: 0 }, { goal: 1 }],
    ["a huge goal is clamped", { goal: 5e12 }, { goal: 1_000_000_000 }],
    ["backgroundOpacity keeps decimals", { backgroundOpacity: 0.333 }, { backgroundOpacity: 0.333 }],
    ["offsets are clamped both ways", { titleOffsetX: -900, countOffsetY: 900.4 }, { titleOffsetX: -500, countOffsetY: 500 }],
    ["legacy fonts stay, unknown ones do not", { font: "rounded" }, { font: "rounded" }],
    ["an unknown font falls back", { font: "Impact" }, { font: "barlow" }],
    ["unknown mode and style fall back", { mode: "loop", style: "bar" }, { mode: "cumulative", style: "glow" }],
    ["colours need the full form", { color: "#FF00ff", endColor: "#12345" }, { color: "#FF00ff", endColor: "#9d7aff" }],
    ["booleans only", { showPercent: 0, animate: false }, { showPercent: true, animate: false }],
  ])("%s", (_name, input, expected) => {
    expect(normaliseGoals(input)).toEqual({ ...goalsDefaults, ...expected });
  });
});

describe("goal field and demonstration", () => {
  it.each([
    ["0", null],
    ["1.5", null],
    ["1000000001", null],
    ["-4", null],
    ["", null],
    ["1e3", null],
    ["1", 1],
    ["1000000000", 1_000_000_000],
  ])("typed %j gives %j", (typed, goal) => {
    expect(parseGoal(typed)).toBe(goal);
  });

  it("adds a quarter of the goal, at least one, on totals beyond 2^53", () => {
    expect(addQuarter("6400", 10000)).toBe("8900");
    expect(addQuarter("0", 1)).toBe("1");
    expect(addQuarter("0", 6)).toBe("2");
    expect(addQuarter("9007199254740993", 4)).toBe("9007199254740994");
  });
});
