// The geometry of one block: where its picture grid, its icon and its wrapped
// lines stand, and the size of the whole box. A pure function of the block and
// of the text widths the measurer reports, computed on every display.
import { cssFontFamily } from "../overlay-editors/shared/fonts";
import { CELL, CELL_STEP, TEXT_GAP, type OverlayBlock } from "./types";

export const CANVAS_UNAVAILABLE = "Canvas indisponible";

/** What layout needs of a 2D drawing context. */
export interface TextMeasurer {
  font: string;
  measureText(text: string): { width: number };
}

export interface BlockBox {
  cols: number;
  imageX: number;
  imageY: number;
  imageWidth: number;
  imageHeight: number;
  width: number;
  height: number;
  lines: string[];
  textX: number;
  textY: number;
  textWidth: number;
  lineHeight: number;
  iconSize: number;
  iconX: number;
  iconY: number;
}

let shared: TextMeasurer | null | undefined;

/** The one measuring context of the page, created on first use. */
export function sharedMeasurer(): TextMeasurer {
  if (shared === undefined) {
    shared = typeof document === "undefined" ? null : document.createElement("canvas").getContext("2d");
  }
  if (!shared) throw CANVAS_UNAVAILABLE;
  return shared;
}

export function blockFont(block: Pick<OverlayBlock, "fontSize" | "font">): string {
  return `bold ${block.fontSize}px ${cssFontFamily(block.font)}`;
}

export function pictureColumns(block: OverlayBlock): number {
  const count = block.images.length;
  if (block.imageColumns !== undefined) return block.imageColumns;
  if (block.link) return Math.max(1, Math.ceil(Math.sqrt(count)));
  return Math.max(1, count);
}

function wrapLine(line: string, wrapWidth: number, width: (text: string) => number): string[] {
  const out: string[] = [];
  let current = "";
  for (const word of line.split(/\s+/).filter((part) => part !== "")) {
    if (current !== "" && width(`${current} ${word}`) > wrapWidth) {
      out.push(current);
      current = "";
    }
    // Array.from walks code points, so an emoji is never cut in half.
    for (const char of Array.from(current === "" ? word : ` ${word}`)) {
      if (current !== "" && width(current + char) > wrapWidth) {
        out.push(current);
        current = "";
      }
      current += char;
    }
  }
  out.push(current);
  return out;
}

// Stored blocks are never changed in place, so the box of a block object holds
// for as long as the object lives: a drag or an export with a hundred blocks
// measures each text once, not once per frame.
const boxes = new WeakMap<TextMeasurer, WeakMap<OverlayBlock, BlockBox>>();

export function layoutBlock(block: OverlayBlock, measurer: TextMeasurer = sharedMeasurer()): BlockBox {
  let known = boxes.get(measurer);
  if (!known) {
    known = new WeakMap();
    boxes.set(measurer, known);
  }
  let box = known.get(block);
  if (!box) {
    box = measureBlock(block, measurer);
    known.set(block, box);
  }
  return box;
}

function measureBlock(block: OverlayBlock, measurer: TextMeasurer): BlockBox {
  measurer.font = blockFont(block);
  const width = (text: string) => measurer.measureText(text).width;
  const count = block.images.length;
  const cols = pictureColumns(block);
  const imageWidth = Math.max(CELL, cols * CELL_STEP - 8);
  const imageHeight = Math.max(1, Math.ceil(count / cols)) * CELL_STEP - 8;
  const side = block.textPosition === "left" || block.textPosition === "right";
  const iconSize = block.icon ? Math.min(28, block.fontSize * 1.15) : 0;
  const iconSpace = iconSize > 0 ? iconSize + 8 : 0;
  const stroke2 = 2 * block.strokeWidth;
  const sourceLines = block.text.split("\n");
  const natural = Math.max(0, ...sourceLines.map(width)) + iconSpace + stroke2;
  const textBoxWidth = side ? Math.min(336, Math.max(112, natural)) : Math.max(imageWidth, block.fontSize + iconSpace + stroke2);
  const wrapWidth = textBoxWidth - iconSpace - stroke2;
  // An empty text has no line at all, so a block with only an icon is as tall as the icon.
  const lines = block.text === "" ? [] : sourceLines.flatMap((line) => wrapLine(line, wrapWidth, width));
  const lineHeight = block.fontSize * 1.25;
  const hasText = block.text !== "" || block.icon !== "";
  const textHeight = hasText ? Math.max(lines.length * lineHeight, iconSize) + stroke2 : 0;
  const gap = hasText ? TEXT_GAP : 0;
  const boxWidth = hasText ? (side ? imageWidth + gap + textBoxWidth : Math.max(imageWidth, textBoxWidth)) : imageWidth;
  const boxHeight = hasText ? (side ? Math.max(imageHeight, textHeight) : imageHeight + gap + textHeight) : imageHeight;
  let imageX = 0;
  let imageY = 0;
  let textLeft = 0;
  let textTop = 0;
  if (side) {
    imageY = (boxHeight - imageHeight) / 2;
    textTop = (boxHeight - textHeight) / 2;
    if (block.textPosition === "left") imageX = textBoxWidth + TEXT_GAP;
    else textLeft = imageWidth + TEXT_GAP;
  } else {
    imageX = (boxWidth - imageWidth) / 2;
    textLeft = (boxWidth - textBoxWidth) / 2;
    if (block.textPosition === "top") imageY = textHeight + TEXT_GAP;
    else textTop = imageHeight + TEXT_GAP;
  }
  return {
    cols,
    imageX,
    imageY,
    imageWidth,
    imageHeight,
    width: boxWidth,
    height: boxHeight,
    lines,
    textX: textLeft + iconSpace,
    textY: textTop + block.strokeWidth,
    textWidth: wrapWidth,
    lineHeight,
    iconSize,
    iconX: textLeft,
    iconY: textTop + (textHeight - iconSize) / 2,
  };
}

// How far below a line's top the alphabetic baseline stands, as the PNG's
// canvas draws it with the baseline "top". The preview's SVG text is placed
// on that baseline: a hanging baseline (text-before-edge) is not honoured by
// every engine, and WebKit draws such text a whole ascent too high.
const baselines = new Map<string, number>();

export function topToBaseline(font: string): number {
  let offset = baselines.get(font);
  if (offset === undefined) {
    const context = sharedMeasurer() as TextMeasurer & Partial<CanvasRenderingContext2D>;
    context.font = font;
    const previous = context.textBaseline;
    context.textBaseline = "alphabetic";
    const fromBaseline = (context.measureText?.("Hg") as TextMetrics | undefined)?.fontBoundingBoxAscent;
    context.textBaseline = "top";
    const fromTop = (context.measureText?.("Hg") as TextMetrics | undefined)?.fontBoundingBoxAscent;
    if (previous !== undefined) context.textBaseline = previous;
    offset = typeof fromBaseline === "number" && typeof fromTop === "number" && Number.isFinite(fromBaseline - fromTop) ? fromBaseline - fromTop : Number.NaN;
    baselines.set(font, offset);
  }
  return offset;
}

/** The top-left corner of picture k's 112-pixel cell. */
export function pictureCell(box: BlockBox, k: number): { x: number; y: number } {
  return { x: box.imageX + (k % box.cols) * CELL_STEP, y: box.imageY + Math.floor(k / box.cols) * CELL_STEP };
}

/** Where a line's anchor stands for the block's alignment. */
export function lineAnchor(box: BlockBox, block: OverlayBlock): number {
  const base = box.textX + block.strokeWidth;
  if (block.align === "center") return base + box.textWidth / 2;
  if (block.align === "right") return base + box.textWidth;
  return base;
}

/** The size and offset of a picture fitted inside a cell without distortion, centred. */
export function fitInCell(width: number, height: number, size = CELL): { x: number; y: number; width: number; height: number } {
  const ratio = width > 0 && height > 0 ? Math.min(size / width, size / height) : 0;
  const w = width * ratio;
  const h = height * ratio;
  return { x: (size - w) / 2, y: (size - h) / 2, width: w, height: h };
}
