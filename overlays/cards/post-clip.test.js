import { describe, expect, it } from "vitest";
import { scissorBox } from "./post-clip.js";

describe("post effect scissor", () => {
  it.each([
    ["inside the stage, grown by a pixel and rounded outwards", { x: 10.4, y: 20.6, width: 100.2, height: 50 }, [9, 19, 103, 53]],
    ["cut at the stage's edges while sliding in", { x: 1000, y: -30, width: 300, height: 100 }, [999, 0, 81, 71]],
    ["wholly beyond the right edge", { x: 1081, y: 10, width: 200, height: 200 }, null],
    ["empty bounds", { x: 50, y: 50, width: 0, height: 0 }, [49, 49, 2, 2]],
  ])("%s", (_, bounds, expected) => {
    expect(scissorBox(bounds, 1080, 1920)).toEqual(expected);
  });
});
