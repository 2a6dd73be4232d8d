// A project drawn at its own size and encoded as PNG, then saved through the
// shell (which offers a save dialog) or, in a plain browser, downloaded.
import { invokeCommand, isDesktop } from "../../app/bridge";
import { currentLanguage } from "../../app/i18n/language";
import { loadOverlayFonts } from "../overlay-editors/shared/fonts";
import { createSurface, loadPicture, PictureCache, type Surface } from "./canvas";
import { encodeSparsePng } from "./png-encoder";
import { blockFont, fitInCell, layoutBlock, lineAnchor, pictureCell } from "./layout";
import { CELL, isBlockVisible, type OverlayProject } from "./types";

export const PNG_FAILED = "Impossible de créer le PNG.";

const LIGATURES: Readonly<Record<string, string>> = { œ: "oe", Œ: "OE", æ: "ae", Æ: "AE", ß: "ss" };

/**
 * The suggested file name. The shell takes only ASCII letters, digits, "_" and
 * "-", so accented letters keep their base letter ("défaut" → "defaut") and
 * each other run becomes one hyphen.
 */
export function pngFileName(name: string): string {
  const letters = name
    .normalize("NFD")
    .replace(/\p{M}+/gu, "")
    .replace(/[œŒæÆß]/g, (ligature) => LIGATURES[ligature]);
  const safe = letters.replace(/[^a-zA-Z0-9_-]+/g, "-").slice(0, 80);
  return `${safe === "" ? "interactions-overlay" : safe}.png`;
}

// One drawing surface for every render of the page's life. A new canvas of a
// large composition costs several times the drawing itself (its backing store
// is allocated and set up anew), while giving the kept one its size again
// resets it exactly as a new canvas starts: cleared, default state. Renders
// take it one at a time, from the first drawing call until the PNG is made,
// so a publication and an export never draw over each other.
let exportSurface: Surface | null = null;
let surfaceTurn: Promise<unknown> = Promise.resolve();

function onExportSurface<T>(width: number, height: number, use: (surface: Surface) => Promise<T>): Promise<T> {
  const run = surfaceTurn.then(() => {
    if (exportSurface) {
      exportSurface.canvas.width = width;
      exportSurface.canvas.height = height;
    } else {
      exportSurface = createSurface(width, height, true);
    }
    return use(exportSurface);
  });
  surfaceTurn = run.catch(() => undefined);
  return run;
}

// Decoded pictures kept between renders: a publication draws the project anew
// after every edit, and decoding its pictures each time cost as much as the
// drawing. Bounded, since a picture may be a large imported image.
const decoded = new PictureCache<HTMLImageElement>(64);

export interface RenderOptions {
  fonts?: () => Promise<void>;
}

// How far past its box a block's drawing may reach, beyond the ink the text
// metrics report: antialiasing, and glyphs whose ink a font reports a little
// short (in canvas pixels, and in fractions of the font size).
const EDGE_PIXELS = 2;
const INK_SLACK = 0.25;

// The app's encoder is quick on what compositions mostly are, flat
// backgrounds with pictures and texts here and there, but writes detail
// (photographs, noise) nearly uncompressed. Past this size the browser's
// encoder takes over: slower, but its files of such pictures are a fraction
// of the size, which the publication uploads after every change.
const OWN_ENCODER_MAX_BYTES = 2 * 1024 * 1024;

type Block = OverlayProject["blocks"][number];
export type Rect = [x: number, y: number, width: number, height: number];
type Pictures = ReadonlyMap<string, HTMLImageElement>;

/** The background's RGBA bytes: transparent black, or the opaque colour "#rrggbb". */
function backgroundBytes(project: OverlayProject): number[] {
  if (project.transparent) return [0, 0, 0, 0];
  const value = Number.parseInt(project.background.slice(1), 16);
  return [(value >> 16) & 0xff, (value >> 8) & 0xff, value & 0xff, 255];
}

function setTextStyle(context: CanvasRenderingContext2D, block: Block): void {
  context.font = blockFont(block);
  context.textAlign = block.align;
  context.textBaseline = "top";
}

/**
 * The canvas pixels a block can touch: its box, and the ink of its lines with
 * their outline, which a font may draw past the box. Null when the text
 * metrics do not tell the ink's extent.
 */
function blockReach(context: CanvasRenderingContext2D, block: Block, width: number, height: number): Rect | null {
  const box = layoutBlock(block);
  const anchor = lineAnchor(box, block);
  let left = 0;
  let top = 0;
  let right = box.width;
  let bottom = box.height;
  if (box.lines.length > 0) {
    setTextStyle(context, block);
    const spread = block.strokeWidth + block.fontSize * INK_SLACK;
    for (let i = 0; i < box.lines.length; i += 1) {
      const ink = context.measureText(box.lines[i]);
      const extents = [ink.actualBoundingBoxLeft, ink.actualBoundingBoxRight, ink.actualBoundingBoxAscent, ink.actualBoundingBoxDescent];
      if (!extents.every(Number.isFinite)) return null;
      const line = box.textY + i * box.lineHeight;
      left = Math.min(left, anchor - ink.actualBoundingBoxLeft - spread);
      right = Math.max(right, anchor + ink.actualBoundingBoxRight + spread);
      top = Math.min(top, line - ink.actualBoundingBoxAscent - spread);
      bottom = Math.max(bottom, line + ink.actualBoundingBoxDescent + spread);
    }
  }
  const x0 = Math.max(0, Math.floor(block.x + left * block.scale) - EDGE_PIXELS);
  const y0 = Math.max(0, Math.floor(block.y + top * block.scale) - EDGE_PIXELS);
  const x1 = Math.min(width, Math.ceil(block.x + right * block.scale) + EDGE_PIXELS);
  const y1 = Math.min(height, Math.ceil(block.y + bottom * block.scale) + EDGE_PIXELS);
  return [x0, y0, Math.max(0, x1 - x0), Math.max(0, y1 - y0)];
}

/**
 * The parts of the project's canvas that its visible blocks can touch
 * (everything else stays background), or the whole canvas when the text
 * metrics do not tell.
 */
export function compositionReach(context: CanvasRenderingContext2D, project: OverlayProject): Rect[] {
  const rects: Rect[] = [];
  for (const block of project.blocks.filter(isBlockVisible)) {
    const rect = blockReach(context, block, project.width, project.height);
    if (!rect) return [[0, 0, project.width, project.height]];
    if (rect[2] > 0 && rect[3] > 0) rects.push(rect);
  }
  return rects;
}

/** Draws the visible blocks, in order, over whatever the canvas holds. */
export function drawComposition(context: CanvasRenderingContext2D, project: OverlayProject, pictures: Pictures): void {
  for (const block of project.blocks.filter(isBlockVisible)) {
    const box = layoutBlock(block);
    context.save();
    context.translate(block.x, block.y);
    context.scale(block.scale, block.scale);
    block.images.forEach((image, k) => {
      const picture = pictures.get(image.source)!;
      const cell = pictureCell(box, k);
      const fit = fitInCell(picture.naturalWidth, picture.naturalHeight, CELL);
      context.drawImage(picture, cell.x + fit.x, cell.y + fit.y, fit.width, fit.height);
    });
    if (block.icon && box.iconSize > 0) {
      const icon = pictures.get(block.icon)!;
      const fit = fitInCell(icon.naturalWidth, icon.naturalHeight, box.iconSize);
      context.drawImage(icon, box.iconX + fit.x, box.iconY + fit.y, fit.width, fit.height);
    }
    setTextStyle(context, block);
    context.lineJoin = "round";
    context.lineWidth = 2 * block.strokeWidth;
    context.strokeStyle = block.stroke;
    context.fillStyle = block.color;
    const anchor = lineAnchor(box, block);
    box.lines.forEach((line, i) => {
      const top = box.textY + i * box.lineHeight;
      if (block.strokeWidth > 0) context.strokeText(line, anchor, top);
      context.fillText(line, anchor, top);
    });
    context.restore();
  }
}

export async function renderProjectPng(project: OverlayProject, options: RenderOptions = {}): Promise<Uint8Array> {
  await (options.fonts ?? (() => loadOverlayFonts()))();
  const sources = new Set<string>();
  for (const block of project.blocks.filter(isBlockVisible)) {
    for (const image of block.images) sources.add(image.source);
    if (block.icon) sources.add(block.icon);
  }
  const pictures = new Map(await Promise.all([...sources].map(async (source) => [source, await decoded.get(source, () => loadPicture(source))] as const)));
  return onExportSurface(project.width, project.height, async ({ canvas, context }) => {
    // Only what the blocks can reach is drawn on a background, read back and
    // looked at: reading a whole large canvas back, and encoding it, cost
    // several times the drawing, and the rest of the picture is background.
    const rects = compositionReach(context, project);
    if (!project.transparent) {
      context.fillStyle = project.background;
      for (const [x, y, w, h] of rects) context.fillRect(x, y, w, h);
    }
    drawComposition(context, project, pictures);
    let file: Uint8Array | null;
    try {
      const regions = rects.map(([x, y, width, height]) => ({ x, y, width, height, data: context.getImageData(x, y, width, height).data }));
      file = encodeSparsePng(project.width, project.height, backgroundBytes(project), regions, OWN_ENCODER_MAX_BYTES);
    } catch {
      throw PNG_FAILED;
    }
    if (file) return file;
    // Detailed pictures: the browser's encoder, on the whole canvas. The
    // background goes behind what is drawn, where it is not yet.
    if (!project.transparent) {
      context.globalCompositeOperation = "destination-over";
      context.fillStyle = project.background;
      context.fillRect(0, 0, project.width, project.height);
      context.globalCompositeOperation = "source-over";
    }
    const blob = await new Promise<Blob | null>((resolve) => {
      try {
        canvas.toBlob(resolve, "image/png");
      } catch {
        resolve(null);
      }
    });
    if (!blob) throw PNG_FAILED;
    return new Uint8Array(await blob.arrayBuffer());
  });
}

/**
 * Renders and saves the project: the saved path (null when the dialog was
 * cancelled) in the studio, the file name in a plain browser.
 */
export async function exportProjectPng(project: OverlayProject): Promise<string | null> {
  const bytes = await renderProjectPng(project);
  const fileName = pngFileName(project.name);
  if (isDesktop()) {
    return invokeCommand<string | null>("export_gifts_png", bytes, {
      headers: { "x-file-name": fileName, "x-language": currentLanguage() },
    });
  }
  const address = URL.createObjectURL(new Blob([bytes as BlobPart], { type: "image/png" }));
  const anchor = document.createElement("a");
  anchor.href = address;
  anchor.download = fileName;
  anchor.click();
  setTimeout(() => URL.revokeObjectURL(address), 1000);
  return fileName;
}

let warmed = false;

/**
 * Runs the encoder, while the page is idle, on a small picture of the kind it
 * meets: the script engine compiles its loops then, not during the first
 * export, which would otherwise take several times as long as the next ones.
 */
export function warmUpPngEncoder(): void {
  if (warmed) return;
  warmed = true;
  const width = 480;
  const height = 96;
  const side = 64;
  const data = new Uint8Array(side * side * 4);
  for (let i = 0; i < data.length; i += 1) data[i] = i % 4 === 3 ? 255 : (i >> 6) % 3 === 0 ? (i * 2654435761) >>> 24 : 40;
  const regions = [0, 1, 2, 3, 4, 5].map((k) => ({ x: 8 + k * 78, y: 16, width: side, height: side, data }));
  for (let round = 0; round < 3; round += 1) encodeSparsePng(width, height, [16, 16, 24, 255], regions, OWN_ENCODER_MAX_BYTES);
}
