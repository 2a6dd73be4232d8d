import { describe, expect, it } from "vitest";
import { layoutBlock, lineAnchor, pictureCell, sharedMeasurer } from "./layout";
import { block, fakeMeasurer, PNG, pictures } from "./test-ports";

const measure = fakeMeasurer();

describe("block layout", () => {
  it.each([
    ["5 pictures, not linked: one row", block({ images: pictures(5) }), 5, 592, 112],
    ["5 pictures, linked: ceiling of the square root", block({ images: pictures(5), link: { profileId: "p", actionId: "a", state: "active" } }), 3, 352, 232],
    ["no picture: one empty cell", block(), 1, 112, 112],
    ["columns set by the block", block({ images: pictures(5), imageColumns: 2 }), 2, 232, 352],
  ])("%s", (_name, value, cols, width, height) => {
    const box = layoutBlock(value, measure);
    expect([box.cols, box.imageWidth, box.imageHeight]).toEqual([cols, width, height]);
  });

  it("without text or icon the box is exactly the picture area", () => {
    const box = layoutBlock(block({ images: pictures(3), text: "" }), measure);
    expect([box.width, box.height]).toEqual([352, 112]);
  });

  it("with only an icon the text height is the icon plus twice the outline", () => {
    const box = layoutBlock(block({ icon: PNG, fontSize: 40, strokeWidth: 3, textPosition: "bottom" }), measure);
    expect(box.iconSize).toBe(28);
    expect(box.lines).toEqual([]);
    expect(box.height).toBe(112 + 14 + 28 + 6);
  });

  it("caps a side text box at 336 and wraps to it less the icon and outline", () => {
    // 50 characters × 10 px = a 500-pixel line.
    const value = block({ textPosition: "left", fontSize: 20, strokeWidth: 2, icon: PNG, text: "abcd ".repeat(10).trim() });
    const box = layoutBlock(value, measure);
    const iconSpace = Math.min(28, 20 * 1.15) + 8;
    expect(box.textWidth).toBe(336 - iconSpace - 4);
    expect(box.width).toBe(112 + 14 + 336);
    for (const line of box.lines) expect(line.length * 10).toBeLessThanOrEqual(box.textWidth);
    // The pictures stand right of the text.
    expect(box.imageX).toBe(336 + 14);
  });

  it.each([
    ["a word longer than the wrap width is broken between characters", "x".repeat(40), ["x".repeat(33), "x".repeat(7)]],
    ["two line feeds keep an empty line", "un\n\ndeux", ["un", "", "deux"]],
    ["words go to the next line when the space and word do not fit", `${"a".repeat(32)} bb`, ["a".repeat(32), "bb"]],
    ["runs of white space count as one", "a   b", ["a b"]],
  ])("%s", (_name, text, lines) => {
    // Side text of 20 px with a natural width over 336: wraps at 336 (33 characters).
    const value = block({ textPosition: "right", fontSize: 20, text: `${text}\n${"z".repeat(40)}` });
    const box = layoutBlock(value, measure);
    expect(box.lines.slice(0, lines.length)).toEqual(lines);
  });

  it.each([
    ["right", { imageX: 0, textLeft: 246 }],
    ["left", { imageX: 134, textLeft: 0 }],
  ] as const)("text at the %s of the pictures, both centred vertically", (textPosition, expected) => {
    const box = layoutBlock(block({ textPosition, fontSize: 20, text: "abcdefghijkl", images: pictures(4), imageColumns: 2 }), measure);
    // 12 characters = 120 px natural width, clamped into 112-336.
    expect(box.imageX).toBe(expected.imageX);
    expect(box.iconX).toBe(expected.textLeft);
    expect(box.height).toBe(232);
    expect(box.imageY).toBe(0);
    expect(box.textY).toBe((232 - 25) / 2);
  });

  it.each([
    ["top", 25 + 14, 0],
    ["bottom", 0, 112 + 14],
  ] as const)("text at the %s: pictures and text centred horizontally", (textPosition, imageY, textTop) => {
    const box = layoutBlock(block({ textPosition, fontSize: 20, text: "Bravo", images: pictures(3) }), measure);
    expect(box.imageY).toBe(imageY);
    expect(box.textY).toBe(textTop);
    expect(box.width).toBe(352);
    expect(box.textWidth).toBe(352);
  });

  it("places picture cells and line anchors", () => {
    const value = block({ images: pictures(5), imageColumns: 2, align: "right", strokeWidth: 2, text: "a" });
    const box = layoutBlock(value, measure);
    expect(pictureCell(box, 3)).toEqual({ x: box.imageX + 120, y: box.imageY + 120 });
    expect(lineAnchor(box, value)).toBe(box.textX + 2 + box.textWidth);
    expect(lineAnchor(box, { ...value, align: "left" })).toBe(box.textX + 2);
  });

  it("fails without a drawing context", () => {
    expect(() => sharedMeasurer()).toThrow("Canvas indisponible");
  });
});
