import { describe, expect, it } from "vitest";
import { bandPositions, shimmerStops } from "./holographic.js";

describe("foil bands", () => {
  it.each([
    ["no lines, no bands", 0, 5, []],
    ["one line swings", 1, 0, [0.64]],
    ["three lines spread along the diagonal at start", 3, 0, [0, 0.4266667, 0.8533333]],
  ])("%s", (_, lines, t, expected) => {
    const got = bandPositions(lines, t);
    expect(got).toHaveLength(expected.length);
    got.forEach((value, i) => expect(value).toBeCloseTo(expected[i], 5));
  });

  it("positions stay within one period and at most ten bands are drawn", () => {
    for (const t of [0, 3.7, 999.9]) for (const value of bandPositions(10, t)) expect(value).toBeGreaterThanOrEqual(0), expect(value).toBeLessThan(1.28);
    expect(bandPositions(12, 1)).toHaveLength(10);
  });

  it("shimmer stops are sorted, clamped, and keep the ends transparent", () => {
    const stops = shimmerStops(3, 2.5);
    expect(stops).toHaveLength(2 + 9);
    for (let i = 1; i < stops.length; i += 1) expect(stops[i][0]).toBeGreaterThanOrEqual(stops[i - 1][0]);
    for (const [offset] of stops) expect(offset >= 0 && offset <= 1).toBe(true);
    expect(shimmerStops(0, 1)).toEqual([[0, 0], [1, 0]]);
  });
});
