import { describe, expect, it } from "vitest";
import { outsideOf, windowBox } from "./silhouette.js";

// A frame drawn in characters: "#" opaque (255), "+" an anti-aliased rim
// pixel (160), "-" a faint edge pixel (60), "." transparent (0).
function frame(rows) {
  const width = rows[0].length;
  const height = rows.length;
  const values = { "#": 255, "+": 160, "-": 60, ".": 0 };
  const data = Uint8Array.from(rows.join(""), (c) => values[c]);
  const alpha = (i) => data[i];
  return { alpha, width, height, outside: outsideOf(alpha, width, height) };
}

const cut = ({ alpha, outside, width, height }) => windowBox(alpha, outside, width, height);

describe("where the clip can be seen through the frame", () => {
  it("is the box of both windows for a closed frame with rounded, anti-aliased corners", () => {
    const f = frame([
      "..........",
      ".-+####+-.",
      ".+######+.",
      ".##....##.",
      ".##....##.",
      ".########.",
      ".###..###.",
      ".+######+.",
      ".-+####+-.",
      "..........",
    ]);
    // The faint corner pixels join the outside; the rim's own pixels do not.
    expect(f.outside[1 * 10 + 1]).toBe(1);
    expect(f.outside[1 * 10 + 2]).toBe(0);
    expect(cut(f)).toEqual({ left: 3, top: 3, right: 7, bottom: 7 });
  });

  it("reaches a window through an open border", () => {
    const f = frame([
      "........",
      ".######.",
      ".#....#.",
      ".#....#.",
      ".###.##.",
      "........",
    ]);
    expect(f.outside[2 * 8 + 3]).toBe(1);
  });

  it.each([
    ["a notch of the outside between the windows", [
      "..........",
      ".###..###.",
      ".#.#..#.#.",
      ".#.####.#.",
      ".#.####.#.",
      ".########.",
      "..........",
    ]],
    ["no window at all", [
      "......",
      ".####.",
      ".####.",
      "......",
    ]],
  ])("is none with %s, so the frame's own silhouette has to mask the clip", (_, rows) => {
    const f = frame(rows);
    expect(cut(f)).toBeNull();
  });
});
