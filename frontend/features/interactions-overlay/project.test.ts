import { describe, expect, it } from "vitest";
import { layoutBlock } from "./layout";
import {
  alignBlock,
  arrangeBlocks,
  clampBlock,
  createBlock,
  duplicateProject,
  groupBounds,
  hasBlockOutside,
  moveGroup,
  resizeProject,
} from "./project";
import { block, fakeMeasurer, pictures, project } from "./test-ports";

const measure = fakeMeasurer();
// A block without text: its box is its picture area, 112 × 112 for one cell.
const square = (patch = {}) => block({ text: "", ...patch });

describe("new blocks", () => {
  it.each([
    ["in an empty project at the top margin", [], 32],
    ["below the lowest block plus the spacing", [square({ y: 100 })], 100 + 112 + 28],
    ["never lower than 170 above the bottom edge", [square({ y: 738 })], 730],
    ["a scaled block counts at its scaled height", [square({ y: 100, scale: 2 })], 100 + 224 + 28],
  ])("%s", (_name, blocks, y) => {
    const created = createBlock(project({ blocks }), "Nouveau cadeau", measure);
    expect(created).toMatchObject({ x: 32, y, scale: 1, images: [], icon: "", text: "Nouveau cadeau", color: "#ffffff" });
    expect(created).toMatchObject({ font: "Arial", fontSize: 22, stroke: "#000000", strokeWidth: 0, align: "center", textPosition: "right" });
  });
});

describe("keeping blocks inside", () => {
  it.each([
    ["left and above the edges", { x: -50, y: -3 }, { x: 0, y: 0 }],
    ["past the right and bottom edges", { x: 850, y: 899 }, { x: 900 - 112, y: 900 - 112 }],
    ["larger than the composition: the top-left corner", { x: 40, y: 40, scale: 3, images: pictures(9), imageColumns: 3 }, { x: 0, y: 0 }],
    ["inside: unchanged", { x: 10, y: 20 }, { x: 10, y: 20 }],
  ])("%s", (_name, patch, expected) => {
    const value = square(patch);
    const clamped = clampBlock(project({ width: 900, height: 900, blocks: [value] }), value, measure);
    expect({ x: clamped.x, y: clamped.y }).toEqual(expected);
  });

  it("typing a larger size is capped by the field; a smaller one pulls every block back inside", () => {
    const blocks = [square({ x: 700, y: 700 }), square({ x: 10, y: 10 })];
    const resized = resizeProject(project({ blocks }), { width: 400, height: 500 }, measure);
    expect(resized.blocks.map((b) => [b.x, b.y])).toEqual([[288, 388], [10, 10]]);
  });

  it("flags a visible block past an edge by more than a pixel, never a hidden one", () => {
    const at = (x: number, state?: "active" | "disabled") =>
      project({ blocks: [square({ x, ...(state ? { link: { profileId: "p", actionId: "a", state } } : {}) })] });
    expect(hasBlockOutside(at(788 + 1), measure)).toBe(false);
    expect(hasBlockOutside(at(788 + 1.5), measure)).toBe(true);
    expect(hasBlockOutside(at(-1), measure)).toBe(true);
    expect(hasBlockOutside(at(-1, "disabled"), measure)).toBe(false);
  });
});

describe("arranging", () => {
  const colours = ["#ff0000", "#00ff00", "#0000ff"];
  const three = () => project({ width: 400, blocks: colours.map((color) => square({ color, x: 300, y: 300 })) });

  it("in a column: each block below the previous by its height and the spacing", () => {
    const arranged = arrangeBlocks(three(), "vertical", measure);
    expect(arranged.blocks.map((b) => [b.x, b.y])).toEqual([[32, 32], [32, 172], [32, 312]]);
  });

  it("in rows: a new row starts when the next block would pass the right margin", () => {
    const arranged = arrangeBlocks(three(), "horizontal", measure);
    // 400 wide: 32 + 112 + 28 = 172, 172 + 112 = 284 ≤ 368, then 312 + 112 > 368.
    expect(arranged.blocks.map((b) => [b.x, b.y])).toEqual([[32, 32], [172, 32], [32, 172]]);
  });

  it("a block wider than the row still goes on the first row", () => {
    const wide = project({ width: 320, blocks: [square({ images: pictures(4) })] });
    expect(arrangeBlocks(wide, "horizontal", measure).blocks.map((b) => [b.x, b.y])).toEqual([[32, 32]]);
  });

  it("by text colour: sorted as text, #0000ff first", () => {
    const arranged = arrangeBlocks(three(), "color", measure);
    expect(arranged.blocks.map((b) => b.color)).toEqual(["#0000ff", "#00ff00", "#ff0000"]);
  });

  it.each([
    ["left", 32],
    ["center", (900 - 224) / 2],
    ["right", 900 - 32 - 224],
  ] as const)("aligns one block %s, by its scaled width", (alignment, x) => {
    const value = square({ scale: 2 });
    expect(alignBlock(project(), value, alignment, measure).x).toBe(x);
  });
});

describe("group moves", () => {
  const group = () => {
    const blocks = [square({ x: 100, y: 100 }), square({ x: 250, y: 150 }), square({ x: 400, y: 100 }), square({ x: 0, y: 600 })];
    return { value: project({ blocks }), ids: new Set(blocks.slice(0, 3).map((b) => b.id)) };
  };

  it("dragged to the right edge, the group stops when its box touches it and keeps its gaps", () => {
    const { value, ids } = group();
    const moved = moveGroup(value, ids, { x: 5000 }, measure);
    expect(moved.blocks.map((b) => [b.x, b.y])).toEqual([[488, 100], [638, 150], [788, 100], [0, 600]]);
    expect(groupBounds(moved.blocks.slice(0, 3), measure)).toEqual({ x: 488, y: 100, width: 412, height: 162 });
  });

  it("moves only the axis asked for, and not past the top-left corner", () => {
    const { value, ids } = group();
    const moved = moveGroup(value, ids, { y: -40 }, measure);
    expect(moved.blocks.slice(0, 3).map((b) => [b.x, b.y])).toEqual([[100, 0], [250, 50], [400, 0]]);
  });
});

describe("duplicating a project", () => {
  it("gives new ids to the project, its blocks and pictures, and drops the publication", () => {
    const original = project({ broadcast: { streamer: "nova" }, blocks: [square({ images: pictures(2) })] });
    const copy = duplicateProject(original, "Projet (copie)");
    expect(copy.broadcast).toBeUndefined();
    expect(copy.name).toBe("Projet (copie)");
    expect(copy.id).not.toBe(original.id);
    expect(copy.blocks[0].id).not.toBe(original.blocks[0].id);
    expect(copy.blocks[0].images.map((i) => i.id)).not.toContain("p0");
    expect(copy.blocks[0].images.map((i) => i.source)).toEqual(original.blocks[0].images.map((i) => i.source));
    expect(layoutBlock(copy.blocks[0], measure).width).toBe(232);
  });
});
