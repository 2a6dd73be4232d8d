import { describe, expect, it } from "vitest";
import { dropIndex, edgeScroll, keyboardTarget, moveRow } from "./reorder";

const rows = ["a", "b", "c", "d"];

describe("moveRow", () => {
  it.each([
    // from, to, rows, selection of [0, 3], moved index
    [0, 4, ["b", "c", "d", "a"], [3, 2], 3],
    [3, 0, ["d", "a", "b", "c"], [1, 0], 0],
    [1, 3, ["a", "c", "b", "d"], [0, 3], 2],
    [2, 1, ["a", "c", "b", "d"], [0, 3], 1],
  ])("from %i to %i", (from, to, moved, selection, index) => {
    expect(moveRow(rows, [0, 3], from, to)).toEqual({ rows: moved, selection, index });
  });

  it("selection follows every moved row", () => {
    expect(moveRow(rows, [1, 2], 0, 3)?.selection).toEqual([0, 1]);
    expect(moveRow(rows, [0, 1, 2], 3, 1)?.selection).toEqual([0, 2, 3]);
  });

  it.each([
    [1, 1],
    [1, 2],
    [-1, 2],
    [4, 0],
    [0, 5],
    [0, -1],
    [0.5, 3],
    [0, Number.NaN],
  ])("does nothing from %s to %s", (from, to) => {
    expect(moveRow(rows, [0], from, to)).toBeNull();
  });

  it("leaves its input alone", () => {
    const input = [...rows];
    moveRow(input, [0], 0, 4);
    expect(input).toEqual(rows);
  });
});

describe("keyboardTarget", () => {
  it("Alt+ArrowUp and Alt+ArrowDown move by one place", () => {
    expect(moveRow(rows, [2], 2, keyboardTarget(2, "ArrowUp")!)?.rows).toEqual(["a", "c", "b", "d"]);
    expect(moveRow(rows, [1], 1, keyboardTarget(1, "ArrowDown")!)?.rows).toEqual(["a", "c", "b", "d"]);
    expect(moveRow(rows, [0], 0, keyboardTarget(0, "ArrowUp")!)).toBeNull();
    expect(moveRow(rows, [3], 3, keyboardTarget(3, "ArrowDown")!)).toBeNull();
    expect(keyboardTarget(1, "ArrowLeft")).toBeNull();
  });
});

describe("dropIndex", () => {
  const middles = [20, 60, 100];
  it.each([
    [0, 0],
    [19.9, 0],
    [20, 1],
    [59, 1],
    [100, 3],
    [500, 3],
  ])("pointer at %s → %i", (y, index) => {
    expect(dropIndex(middles, y)).toBe(index);
  });
  it("an empty list drops at 0", () => {
    expect(dropIndex([], 10)).toBe(0);
  });
});

describe("edgeScroll", () => {
  const span = { top: 100, bottom: 500 };
  it.each([
    // pointer, elapsed ms, pixels
    [100, 16, -16 * 0.7],
    [128, 16, -0.5 * 16 * 0.7],
    [156, 16, 0],
    [300, 16, 0],
    [472, 16, 0.5 * 16 * 0.7],
    [500, 100, 40 * 0.7],
    [80, 16, -16 * 0.7],
  ])("pointer %s after %s ms", (y, elapsed, pixels) => {
    expect(edgeScroll(y, span, elapsed)).toBeCloseTo(pixels, 9);
  });

  it("narrows the zone to a quarter of a short list", () => {
    const short = { top: 0, bottom: 80 };
    expect(edgeScroll(20, short, 10)).toBe(0);
    expect(edgeScroll(10, short, 10)).toBeCloseTo(-0.5 * 7, 9);
    expect(edgeScroll(70, short, 10)).toBeCloseTo(0.5 * 7, 9);
  });

  it("stays finite for a list with no visible height", () => {
    expect(Number.isFinite(edgeScroll(0, { top: 0, bottom: 0 }, 16))).toBe(true);
  });
});
