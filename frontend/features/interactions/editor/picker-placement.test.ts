import { describe, expect, it } from "vitest";
import { giftListPlacement } from "./picker-placement";

describe("gift list placement", () => {
  it.each([
    // [field top, field bottom, window height, options, opens up, max height]
    ["room below for the whole list", 100, 140, 800, 30, false, 230],
    ["short below, more above", 600, 640, 800, 30, true, 230],
    ["short below, less above", 100, 140, 300, 30, false, 108],
    ["equal sides stay below", 200, 240, 440, 30, false, 148],
    ["one option needs 96 px only", 600, 640, 740, 1, false, 48 + 42],
    ["no option counts as one", 600, 640, 730, 0, true, 230],
    ["two options need 150 px", 300, 340, 480, 2, true, 230],
    ["tiny sides keep 90 px", 40, 80, 120, 5, false, 90],
    ["above limited by its room", 200, 240, 300, 10, true, 148],
  ])("%s", (_, top, bottom, height, options, up, maxHeight) => {
    expect(giftListPlacement({ top, bottom }, height, options)).toEqual({ up, maxHeight });
  });
});
